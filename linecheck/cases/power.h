// The charger case and the real-time clock case, and the power-supply nodes
// behind the charger case: the battery, the charger, the fuel gauge and the
// charging switch.
#pragma once

#include <sys/time.h>
#include <time.h>

// Case handlers: the verdict (1 pass, 2 fail, 0 back, 4 next, 5 volume-up).
int test_charge_start(void);  // id 16
int test_rtc_start(void);     // id 24

// The charging switch: 0, or -1 logged.
int enable_charge(void);
int disable_charge(void);
// The battery's and the charger's voltage in V, 0 when unreadable.
float charge_get_batvol(void);
float charge_get_chrvol(void);
// The charging current in mA: the mean of the middle 30 of 50 sorted reads.
int charge_get_chrcur(void);
// 1 while the USB or the AC charger is online.
int charge_get_usbin(void);
int charge_get_acin(void);
// The fuel gauge's battery current in mA, 0 when unreadable.
int battery_current(void);

// The reads of the charging current and their mean: the integer mean of the
// sorted entries 10 to 39 (`samples` is sorted in place).
constexpr int CHARGE_SAMPLES = 50;
int charge_middle_mean(int samples[CHARGE_SAMPLES]);

// Worker of the charger case: waits for the battery or a charger (phase 1,
// battery_online), then for charging (phase 2), and measures; runs while the
// case's running flag is 1.
void* charge_thread(void* unused);

// The clock the real-time clock case measures with; the system's unless a
// test sets its own.
struct rtc_clock_ops {
    int (*now)(struct timeval* tv);  // gettimeofday
    time_t (*seconds)(void);        // time
};
extern const rtc_clock_ops* rtc_clock;
