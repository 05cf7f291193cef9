// hostprobe_pages: runs one of the daemon's on-device pages as its check runs
// it, with the daemon's input thread, and prints the verdict; for the tests of
// the touch-panel checks and the pictures of the pages.
//
//   hostprobe_pages NAME
#include <stdio.h>
#include <string.h>

#include "probe_ui.h"

namespace {

struct Page {
    const char* name;
    const char* what;
    int (*run)();
};

// The key-backlight check's page and its quick verdict (without the lights).
int key_backlight() {
    const int row = probe_show_page("- 按键灯", "请观察按键灯是否闪烁！");
    return probe_quick_verdict(probe_show_closing(row, PROBE_COLOR_TEXT, "闪烁结束！！"));
}

int touch_capture() {
    unsigned char rsp[8];
    const int n = tp_capture_points(rsp, sizeof rsp);
    for (int i = 0; i < n; i++) printf("%02x", rsp[i]);
    printf("\n");
    return n;
}

const Page kPages[] = {
    {"tp-walk", "the touch panel's border walk (12/32/7)", probe_tp_check},
    {"tp-id", "the touch panel's identity (12/7/1)", TouchPanel_Id},
    {"tp-points", "the touch point capture (12/7/2): the answer's bytes, then their count", touch_capture},
    {"key-backlight", "the key backlight's page and quick verdict (12/32/1)", key_backlight},
};

}  // namespace

int main(int argc, char** argv) {
    for (const Page& p : kPages) {
        if (argc != 2 || strcmp(p.name, argv[1]) != 0) continue;
        probe::input_open_all();
        probe::input_thread_start();
        printf("%d\n", p.run());
        return 0;
    }
    fprintf(stderr, "usage: hostprobe_pages NAME\n");
    for (const Page& p : kPages) fprintf(stderr, "  %-14s %s\n", p.name, p.what);
    return 2;
}
