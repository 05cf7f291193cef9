// hostprobe: the test daemon driven by the line's test PC through the
// engineering service.
#include "hostprobe.h"

int main() {
    hostprobe_start_log_capture();
    hostprobe_main();
    return 0;
}
