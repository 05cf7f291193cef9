// The SIM and the memory card (T-card): the SIM's state asked on a modem AT
// channel, the card's device path found in /sys, and commands 8 and 9.
#pragma once

#include <stddef.h>

// How long simCheck waits for the modem's whole reply.
inline constexpr int kSimReplyMs = 1000;

// Asks "AT+EUICC?" on the first of "/dev/CHNPTYW<n>", "T", "TL", "LF", "L"
// that opens and reads the reply until "OK" or "ERROR" (or kSimReplyMs).
// 0 when the first digit after "EUICC" is 0 or 1; else the negative
// descriptor (no channel), -1 (write failed, no reply), -2 (hang-up), -3
// (read failed), -4 (another digit), -5 (no "EUICC" in the reply).
int simCheck(int n);

// The room of the card's path text.
inline constexpr size_t kTcardPathMax = 128;

// The card's block device as a "/sys/block" link names it
// ("../devices/sdio_sd/mmc_host/mmc1/mmc1:0001/block/mmcblk1"): 0, or -1 when
// the controller, its host or the card directory is not there (or the path
// would not fit `size` bytes).
int tcard_get_dev_path(char* path, size_t size);
// tcard_get_dev_path with its result logged.
int tcardOpen(char* path, size_t size);
// 1 when a link in "/sys/block" points into `path`, -2 when none does, -1
// when "/sys/block" cannot be read.
int tcardIsPresent(const char* path);

// Command 8: 0 when the card is present, else -1.
int testTCard(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
// Command 9: the SIM check on channel data[0] + 13: 0 or -1.
int testSIM(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
