// Calls of the start-up and the automatic runs into areas that are not built
// yet (sensors, GPS). Each logs that it is not built and does nothing;
// the areas replace them as they land.
#pragma once

// Opens the sensors hardware module.
int sensor_start();
// Thread bodies of the background pre-tests of the automatic runs.
void* test_gps_open(void* unused);
// Ends the pre-tests after a run.
int gpsClose();
