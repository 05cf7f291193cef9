// Case tables and menus of the factory test program.
//
// Every case handler draws its own screen, records its verdict with
// set_case_result under its case id and returns it: 1 pass, 2 fail, 0 back,
// 4 next, 5 volume-up (other values carry no verdict).
#pragma once

#include <cstddef>

struct mmi_case {
    int id;             // case id 0..63 (0 for rows that are not cases)
    const char* title;  // "> ..." as shown in the menus
    int (*func)(void);
};

// The tables of the cases are defined in linecheck/cases/, the root menu's
// with the menus. A definition given fewer rows than its declared size would
// end in rows of zeros; each definition is a constant expression checked with
// every_row_titled instead.
extern const mmi_case case_table[26];
extern const mmi_case auto_case_table[24];
extern const mmi_case multi_case_table[5];
extern const mmi_case sampling_case_table[2];
extern const mmi_case phone_info_table[3];
extern const mmi_case root_menu_table[12];
extern const mmi_case report_table[29];

// Whether every row of a table has its title: false when a definition left
// rows out. (That every row has its handler is a test's: a function's address
// is no constant expression in every build.)
template <size_t N>
constexpr bool every_row_titled(const mmi_case (&table)[N]) {
    for (const mmi_case& row : table)
        if (row.title == nullptr) return false;
    return true;
}

// Never returns.
void show_root_menu();
int show_pcba_test_menu();
int show_phone_test_menu();
int show_suggestion_test_menu();
int show_phone_info_menu();
int PCBA_auto_all_test();
int auto_all_test();
int show_multi_test_result();

// Runs a row's handler between the timing log lines, logged under `caller`
// (the menu, run or report that chose the row), and returns its verdict.
int run_case_handler(const char* caller, const mmi_case* row);
// One automatic run (board 1: the board run, 0: the phone run) over its list
// of enabled rows: the background pre-tests, the cases in order (a handler's
// 4 or 5 aborts the run), the background results, the retest prompt, the
// result file; 0. Its lines carry the name of the run's function
// (PCBA_auto_all_test or auto_all_test).
int automatic_run(int board, const mmi_case* const* list, int count);
// Re-runs, in list order, the entries whose stored verdict is fail; a 4 or 5
// ends it early.
int retest_fail_cases(const mmi_case* const* list, int count);

// The handlers of the hardware cases are declared by their areas in
// linecheck/cases/ (one header per area, beside its source file); the core
// reaches them only through the tables above, and the entries of the areas
// that the start-up and the automatic runs call, declared here.

// Opens the sensors hardware module (cases/sensors.cpp): 0, or -1 logged.
int sensor_start();
// The GPS pre-test of an automatic run, a thread body (cases/gps.cpp): opens
// the GPS when case 23 is enabled; gpsClose stops it after the run.
void* test_gps_open(void* unused);
int gpsClose();
// The Wi-Fi and Bluetooth pre-tests of an automatic run, a thread body
// (cases/wireless.cpp): the Wi-Fi scan when case 22 is enabled, then the
// Bluetooth discovery when case 21 is; eng_wifi_close closes Wi-Fi after the run.
void* eng_bt_wifi_start(void* unused);
int eng_wifi_close();
