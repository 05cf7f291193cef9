// hostprobe: the test daemon driven by the line's test PC through the
// engineering service.
#include "hprobe_log.h"
#include "link.h"
#include "startup.h"

namespace {

// The test environment, then the link for good; -1 only when the start-up fails.
int hostprobe_main() {
    HP_LOGD("%s(): ........ hostprobe_main enter ........", __func__);
    if (test_Init() < 0) {
        test_Deinit();
        return -1;
    }
    hostprobe_serve(__func__);
}

}  // namespace

int main() {
    hostprobe_start_log_capture();
    hostprobe_main();
    return 0;
}
