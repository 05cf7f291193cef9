// Command 22: the GPS receiver's open, start, satellite count, stop and SNR list.
#pragma once

int testGps(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
