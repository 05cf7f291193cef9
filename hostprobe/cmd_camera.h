// Commands 5 and 6: the camera test mode, its frames and the on-device
// camera checks.
#pragma once

int testmipiCamParal(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
