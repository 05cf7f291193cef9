// The board configuration "/system/etc/PCBA.conf": which cases this board has,
// the input devices of the touch panel and the sensors, and the hardware keys.
#pragma once

#define PCBA_CONFIG_FILE "/system/etc/PCBA.conf"
#define CASE_PAIR_MAX 64
#define KEY_INFO_MAX 8

struct case_pair {
    unsigned char id;
    unsigned char enable;
};

struct case_config_table {
    case_pair pairs[CASE_PAIR_MAX];  // pair n from the n-th case line
    char ACC_AXIS_NUM[64];
    char ACC_DEV_NAME[64];
    char FINGER_DEV_NAME[64];
    char LUX_DEV_NAME[64];
    char PXY_DEV_NAME[64];
    char TS_DEV_NAME[64];
};

struct key_info_entry {
    int key;      // key code, 0..255
    int pressed;  // used by the key test
    char name[64];
    char label[64];
};

// All zero until parse_config has read the file.
extern case_config_table case_config;
extern key_info_entry key_info[KEY_INFO_MAX];
extern int key_info_count;

// 0 when the whole file was read, -1 when it could not be opened or a line
// could not be parsed (what was read before that line stays in force). A line
// longer than 255 bytes is rejected with its line number and the rest of the
// file read (-1); a rejected case line leaves its case disabled.
int parse_config();

// Whether case id c is enabled: the enable byte of pair c (by position) is not 0.
int case_enabled(int id);
