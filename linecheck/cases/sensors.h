// The accelerometer, light/proximity and fingerprint cases, and the sensors
// hardware module they switch on. The readings come from the sensors' input
// devices, found by the board file's names (get_sensor_name); the module only
// switches the sensors on so that their drivers report.
#pragma once

// Case handlers: the verdict (1 pass, 2 fail, 0 back, 4 next, 5 volume-up).
int test_gsensor_start(void);       // id 38: ends by itself within about 21 s
int test_lsensor_start(void);       // id 35
int test_fingersensor_start(void);  // id 41

// Every sensor of the module's list on (each activated one at a 1 ms
// delay) when on is 1, off otherwise; a failure is logged with the sensor's
// name and the others go on. Nothing while no module is open.
void activate_sensors(int on);
// The number of sensors sensor_start listed (0 until it succeeded).
int sensors_listed(void);

// The accelerometer's window: 0 when a reading passes, -1 when not. A reading
// above 10000 is in micro-units and divided by 1000 first; negative readings
// never are (as the drivers report them).
int gsensor_axis_check(int r);
// Sends the accelerometer driver its factory-test request, which switches its
// input device on: 0, or -1 logged.
int ftflag_set(void);

// Workers of the cases; they run while the case's running flag is 1 (the
// accelerometer's until it has decided).
void* gsensor_thread(void* unused);
void* lsensor_thread(void* unused);
void* fingersensor_thread(void* unused);
