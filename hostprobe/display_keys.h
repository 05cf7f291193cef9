// Commands of the keys, the display, the stored verdicts, GPIO and I2C:
// 1 testKPD, 2 testLCD, 3 skd_test_result, 7 testGpio, 17 testIIC.
#pragma once

int testKPD(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
int testLCD(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
int skd_test_result(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
int testGpio(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
int testIIC(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
