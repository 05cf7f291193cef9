// linecheck: the factory test menu. Brings the program up in a fixed order and
// hands over to the root menu, which never returns.
#include <string.h>

#include "linecheck/cases.h"
#include "linecheck/config.h"
#include "linecheck/log.h"
#include "linecheck/modem.h"
#include "linecheck/result.h"
#include "linecheck/startup.h"
#include "toolkit/input.h"
#include "toolkit/ui.h"

namespace {

void* printlog_thread(void*) {
    test_printlog_thread();
    return nullptr;
}

bool menu_key_declared() {
    for (int i = 0; i < key_info_count; i++)
        if (strcmp(key_info[i].name, "Menu") == 0) return true;
    return false;
}

// The feedback channels, for the life of the process.
int tel_autofeedback_port[2] = {-1, -1};

}  // namespace

int main() {
    LOGD("==== factory test start ====\n");
    start_background(__func__, printlog_thread, nullptr, "the log capture");
    if (factrory_parse_cmdline() == 1) detect_modem_control();
    start_background(__func__, modem_init_func, nullptr, "the modem start-up");
    ui_init();
    ui_reset_background();
    test_tel_init(tel_autofeedback_port);
    sensor_start();
    parse_config();
    input_board_config_loaded(menu_key_declared() ? 1 : 0);
    test_result_mkdir();
    read_bin();
    show_root_menu();
}
