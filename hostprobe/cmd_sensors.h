// Commands 18 (charger) and 21 (sensors) and the on-device sensor checks.
#pragma once

int testCharger(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
int testSensor(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);

// The accelerometer check: the operator turns the phone until each axis has
// read 1 g (965..1083 counts either way) within 20 s. Its verdict (0 pass,
// 1 fail, 2 test again), overridden by the operator's key 114, 116 or 115.
int test_gsensor_start();
// The light/proximity check: two changes of each within 20 s pass; the
// verdict, overridden by the operator's key as above.
int test_lsensor_start();
