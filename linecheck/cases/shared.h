// What the cases of every area share: the palette indices of their screens,
// the life of a case with a worker thread, and the input-device lookup by
// name (the touch, headset and sensor cases find their devices with it).
#pragma once

#include <atomic>

// Palette indices of ui_set_color.
enum { COLOR_WHITE = 0, COLOR_RED = 2, COLOR_BLUE = 3, COLOR_GREEN = 4, COLOR_YELLOW = 5 };

// The life of a case with a worker: the worker runs while *running is 1, the
// handler waits for the verdict with the given buttons, then stops and joins
// the worker. A verdict the worker posts (ui_post_verdict) counts even when it
// came before the wait began; none is left for the next case, nor a
// pass_blocked the worker set after the wait had cleared it. A worker that
// cannot be made gives fail without waiting when the case needs it to decide.
struct worker_case {
    std::atomic<int>* running;
    void* (*body)(void*);
    const char *pass, *middle, *fail;
    bool worker_decides;  // no worker, no verdict to wait for
    int settle_ms;        // the worker's first screen before the buttons
};

int run_worker_case(const worker_case& c);

// The first "/dev/input/event0".."event9" whose device name contains pattern,
// opened read-only and non-blocking; -1 when none (the search stops at the
// first number that has no node).
int get_sensor_name(const char* pattern);
