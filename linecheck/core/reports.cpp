// The report screens and the three ways out of the program: reboot,
// power-off and factory reset.
#include <cutils/android_reboot.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <iterator>

#include "common/device_path.h"
#include "common/io.h"
#include "common/unique_fd.h"
#include "linecheck/cases.h"
#include "linecheck/config.h"
#include "linecheck/log.h"
#include "linecheck/result.h"
#include "toolkit/ui.h"

namespace {

// Room for one report line: 63 characters and the closing zero; snprintf cuts a longer title and
// result.
constexpr int kLineBytes = 64;
// Taken from the table itself, so the arrays in show_report fit whatever range of its rows a
// report asks for.
constexpr int kReportRows = std::size(report_table);

// A stored byte outside the three named verdicts also reads "not test".
const char* result_text(int result) {
    switch (result) {
        case RESULT_SUCCESS: return "success";
        case RESULT_FAIL: return "fail";
        case RESULT_NOT_SUPPORT: return "not support";
        default: return "not test";
    }
}

// Rows first..last of report_table with their stored results; a chosen line
// runs its case and writes the mode's files. Logs under `name`, the report's.
int show_report(const char* name, const char* title, unsigned char mode, int first, int last,
                const char* const* files, int file_count) {
    // Must come before the loop: get_case_result picks its array by this global. Mode 1 reads the
    // board's array, and 0 and 2 both read the phone's. It stays set after the report closes.
    pcba_phone = mode;
    int chosen_item = -1;
    // The lines are built anew on each pass, so the verdict of the case just run shows at once.
    for (;;) {
        char lines[kReportRows][kLineBytes];
        const char* items[kReportRows + 1];
        const mmi_case* rows[kReportRows];
        int count = 0;
        for (int r = first; r <= last; r++) {
            const mmi_case& row = report_table[r];
            if (!case_enabled(row.id)) continue;
            const mmi_result* rec = get_case_result(row.id);
            // Skips the first two characters of the title, so each title in the table needs at
            // least two.
            snprintf(lines[count], kLineBytes, "%s:%s", row.title + 2, result_text(rec ? rec->result : 0));
            LOGD_AS(name, "mmitest <%d>-%s\n", count, lines[count]);
            rows[count] = &row;
            items[count] = lines[count];
            count++;
        }
        items[count] = nullptr;
        chosen_item = ui_show_menu(title, items, 0, chosen_item, count);
        // A negative choice leaves the report; one at or past count has no entry in rows[], so the
        // menu is only shown again.
        if (chosen_item < 0) return 0;
        if (chosen_item >= count) continue;
        run_case_handler(name, rows[chosen_item]);
        // write_bin finds the array by the path, not by pcba_phone, and renews the overall verdict
        // byte before it saves.
        for (int f = 0; f < file_count; f++) write_bin(files[f]);
        menu_change = chosen_item < text_tp_rows ? 0 : 2;
    }
}

}  // namespace

int show_pcba_test_result() {
    static const char* const files[] = {PCBA_RESULT_FILE};
    return show_report(__func__, "> pcba test report", 1, 1, 26, files, 1);
}

int show_phone_test_result() {
    static const char* const files[] = {PHONE_RESULT_FILE};
    return show_report(__func__, "> phone test report", 0, 0, 26, files, 1);
}

// Mode 2 shows the phone's results, yet both files are saved after each case.
int show_suggestion_test_result() {
    static const char* const files[] = {PHONE_RESULT_FILE, PCBA_RESULT_FILE};
    return show_report(__func__, "> sampling items test report", 2, 27, 28, files, 2);
}

int phone_reboot() {
    LOGD("==== phone_reboot enter ====\n\n");
    sync();
    android_reboot(ANDROID_RB_RESTART2, 0, "normal");
    LOGE("mmitest reboot failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
    return -1;
}

int show_phone_poweroff() {
    LOGD("==== show_phone_reboot enter ====\n\n");
    sync();
    android_reboot(ANDROID_RB_POWEROFF, 0, "normal");
    LOGE("mmitest power-off failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
    return -1;
}

// Despite the name this is the factory reset: it leaves a wipe command for the recovery system and
// restarts into it.
int phone_shutdown() {
    const time_t start = time(nullptr);
    if (mkdir(device_path("/cache/recovery/"), 0777) != 0 && errno != EEXIST)
        LOGE("mmitest mkdir /cache/recovery/ failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
    // Truncated, so the command file holds exactly these two arguments.
    unique_fd fd(open(device_path("/cache/recovery/command"), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777));
    if (!fd.ok()) {
        LOGE("open /cache/recovery/command failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
        return -1;
    }
    static const char kWipe[] = "--wipe_data\n--locale=en_US";         // 27 bytes with its zero
    static const char kReason[] = "--reason=wipe_data_via_recovery\n";  // 33 bytes with its zero
    // sizeof takes in the closing zeros, so the file gets 27 + 33 = 60 bytes.
    if (!write_all(fd.get(), kWipe, sizeof(kWipe)) || !write_all(fd.get(), kReason, sizeof(kReason))) {
        LOGE("mmitest write /cache/recovery/command failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
        return -1;
    }
    // The command has to be on disk before the restart, or recovery would start without it.
    sync();
    fd.reset();
    LOGD("mmitest select menu = <%s> consume time = %d\n", "< factory reset", static_cast<int>(time(nullptr) - start));
    usleep(200 * 1000);
    android_reboot(ANDROID_RB_RESTART2, 0, "recovery");
    LOGE("mmitest reboot into recovery failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
    return -1;
}
