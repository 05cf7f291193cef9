// The cases that talk to the modem: the SIM card check, the emergency-number
// call and the RF calibration information screen.
#pragma once

#include <stddef.h>

// Case handlers: the verdict (1 pass, 2 fail, 0 back, 4 next, 5 volume-up).
int test_simcard_start(void);  // id 15; 0 while the LTE modem is still starting
int test_tel_start(void);      // id 26; negative when the radio does not come on
int test_cali_info(void);      // the information screen; 0

// Worker of the SIM card case: one "AT+EUICC?" per modem channel while the
// case's running flag is 1, then its verdict posted.
void* sim_check_thread(void* unused);

// The calibration lists: up to 64 entries of up to 63 characters.
enum { CALI_MAX_ENTRIES = 64, CALI_ENTRY_SIZE = 64 };
struct cali_list {
    const char* name;  // "GSM", "WCDMA", "LTE"
    char entry[CALI_MAX_ENTRIES][CALI_ENTRY_SIZE];
    int count;
};

// Copies in to out (size bytes, cut there and NUL-terminated) with every
// pattern replaced by replacement; the number of replacements made.
int cali_str_replace(char* out, size_t size, const char* in, const char* pattern, const char* replacement);

// The entries of a calibration reply s ("BIT0:GSM850 calibrated Pass BIT1:..."
// with "BIT" at its end): the text behind each ':' up to the next "BIT" (or the
// end), with pattern replaced; entries beyond the list's room are dropped.
void cali_build_list(cali_list* list, const char* name, const char* s, const char* pattern, const char* replacement);

// Where the next page of the calibration screen starts: a list and an entry.
struct cali_pos {
    int list;
    int offset;
};

// Draws the page at *pos of the `count` lists (title and entries on the text
// rows from 2 while the row counter stays within rows + 1) and moves *pos to
// the start of the page that follows. An "MMI Test" entry is not shown: it
// ends the page, and the next continues behind it; a list with only such
// entries left gives way to the next list at once.
void cali_draw_page(const cali_list* lists, int count, cali_pos* pos, int rows);
