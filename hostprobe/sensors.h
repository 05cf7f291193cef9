// The daemon's sensor and battery layers: the "sensors" hardware module with
// its poll device and sensor list, and the charger switch and the charging
// current of the power-supply nodes.
#pragma once

// Loads the "sensors" module once, opens its poll device and reads the sensor
// list; when the platform has the sensor service, makes an event queue on it
// first. 0 (also when already loaded), -1 when the poll device does not open,
// -2 when the module does not load.
int sensorOpen();
// Enables the first listed sensor of `type` and disables it again at once.
// When that enable fails and there is a queue, the service's default sensor of
// `type` is switched off and on again on it instead. 0, or -1 when there is
// no such sensor, its handle is negative or the enable failed both ways.
int sensorActivate(int type);
// Closes the poll device and unloads the module (nothing when not loaded),
// and releases the queue; 0.
int sensorClose();

// The charger switch: enable 0 stops charging ("1\0" into the switch),
// anything else lets the battery charge ("0\0"). 0, -1 when the write failed,
// or the negative descriptor when the switch does not open.
int batEnableCharger(int enable);
// The mean of 20 reads of the real-time current: 0 when above 50 mA, -1 when
// 50 or less or when nothing could be read.
int batGetRealTimeCurrent();
// The fuel gauge's current: 0 when 1 mA or more, else -1.
int batGetFGUCurrent();
// 0 when the battery charges by the real-time current, else the fuel gauge's verdict.
int batStatus();
