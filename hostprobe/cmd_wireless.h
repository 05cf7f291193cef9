// Commands 15 (Bluetooth) and 16 (Wi-Fi).
#pragma once

// Both return the bytes written to rsp, or a negative value.
int testBT(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
int testWIFI(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
