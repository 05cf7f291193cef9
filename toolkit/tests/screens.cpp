// toolkit_screens: draws one of the screens of the toolkit's golden pictures,
// as a program of the phone does.
//
//   toolkit_screens NAME
//
// A menu takes the screen's keys one by one; when they run out the program ends
// and leaves the screen as the operator sees it while the menu waits.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "screens.h"

namespace {

const int* keys;

void no_flush() {}

int next_key(const struct timespec*) {
    if (*keys == 0) exit(0);
    return *keys++;
}

const ui_key_source kScreenKeys = {no_flush, next_key};

}  // namespace

int main(int argc, char** argv) {
    for (const screens::Screen& s : screens::kScreens) {
        if (argc != 2 || strcmp(s.name, argv[1]) != 0) continue;
        ui_init();
        keys = s.keys;
        ui_set_key_source(&kScreenKeys);
        s.draw();
        return 0;
    }
    fprintf(stderr, "usage: toolkit_screens NAME\nscreens:");
    for (const screens::Screen& s : screens::kScreens) fprintf(stderr, " %s", s.name);
    fprintf(stderr, "\n");
    return 2;
}
