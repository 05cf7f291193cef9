// The result store: one verdict per case for the board and for the whole
// phone, each a 256-byte file of 64 four-byte records on "/productinfo".
#pragma once

#include <pthread.h>

#define PCBA_RESULT_FILE "/productinfo/PCBAtest.txt"
#define PHONE_RESULT_FILE "/productinfo/wholephonetest.txt"
#define RESULT_FILE_SIZE 256

enum {
    RESULT_NOT_TEST = 0,
    RESULT_SUCCESS = 1,
    RESULT_FAIL = 2,
    RESULT_NOT_SUPPORT = 3,
};

struct mmi_result {
    unsigned char marker;   // 1 board file, 0 phone file
    unsigned char id;       // the case id
    unsigned char support;  // enabled when the file was created
    unsigned char result;   // RESULT_*
};

// The current mode: 0 phone, 1 board, 2 sampling. It selects the array of
// get_case_result / set_case_result (1 board, anything else phone).
extern unsigned char pcba_phone;

// The two in-memory arrays, guarded by result_lock during file I/O.
extern unsigned char pcba_result_buf[RESULT_FILE_SIZE];
extern unsigned char phone_result_buf[RESULT_FILE_SIZE];
extern pthread_mutex_t result_lock;

// Makes sure both result files exist; 0.
int test_result_mkdir();
// Loads both arrays from their files (start-up). An array whose file cannot
// be opened or holds fewer than 256 bytes keeps its contents.
int read_bin();
// The record of case id in the current mode's array; null for id > 63 or < 0.
mmi_result* get_case_result(int id);
// Stores verdict 1 or 2 as the result of case id in the current mode's array;
// other verdicts leave it unchanged. Does not write the file.
void set_case_result(int id, int verdict);
// Recomputes the overall verdict of path's array and writes the array to path.
void write_bin(const char* path);

// Report screens of the root menu; 0.
int show_pcba_test_result();
int show_phone_test_result();
int show_suggestion_test_result();

// Leaving the program: none returns on success.
int phone_reboot();
int show_phone_poweroff();
int phone_shutdown();
