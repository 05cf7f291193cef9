/*
 * Drives the device's sound paths one case at a time and stores the verdict of each with
 * set_case_result. The two voice loops run on the caller's thread alone: modem commands switch the
 * loop on, and the tester's button ends it. The receiver case adds a thread that sends pipe
 * commands and sleeps on a semaphore until the button wait is over. The headset and FM cases leave
 * the work to a worker under run_worker_case, which raises an atomic flag, waits for a button or a
 * posted verdict, drops the flag and joins. Such a worker has to check its flag while it waits for
 * the tester, or the join would hang.
 */
#include "audio.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "common/device_path.h"
#include "common/unique_fd.h"
#include "linecheck/log.h"
#include "linecheck/modem.h"
#include "linecheck/result.h"
#include "shared.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"


namespace {

constexpr int CASE_MAINLOOP = 9;
constexpr int CASE_ASSISLOOP = 10;
constexpr int CASE_RECEIVER = 12;
constexpr int CASE_HEADSET = 13;
constexpr int CASE_FM = 18;

const char kPipe[] = "/dev/pipe/mmi.audio.ctrl";
const char kSample[] = "/system/media/engtest_sample.pcm";
const char kHeadsetState[] = "/sys/class/switch/h2w/state";
const char kHeadsetKeys[] = "headset-keyboard";
const char kFmDevice[] = "/dev/fm";
const char kKeyStateLine[] = "the state of headset key:";
const char kSignal[] = "current signal strength";

// A full pipe is written again every 10 ms for about a second: an audio
// service that stopped reading must not hold a case or its join.
constexpr long kPipeRetryMs = 1000;
constexpr useconds_t kPipeRetryStepUs = 10 * 1000;
// The FM case redraws its headset prompt at this pace while it waits.
constexpr useconds_t kFmPromptUs = 150 * 1000;
// Press, release, press makes three: a value equal to the last one is not counted.
constexpr int kHeadsetKeyChanges = 3;

// The FM driver's records and requests (magic 0xf5; the codes declare 4 bytes).
struct alignas(4) fm_tune_parm {
    // alignas(4) pads these six bytes to eight, the size of fm_seek_parm.
    uint8_t err, band, space, hilo;
    uint16_t freq;  // 100 kHz units
};
struct fm_seek_parm {
    uint8_t err, band, space, hilo, seekdir, seekth;
    uint16_t freq;  // the start; the driver returns the station found
};
// The codes have to stay literal: _IOWR built from the records above would put their size, 8, into
// the number and give 0xc008f500 for power-up, a different request.
constexpr unsigned long FM_IOCTL_POWERUP = 0xc004f500;
constexpr unsigned long FM_IOCTL_POWERDOWN = 0xc004f501;
constexpr unsigned long FM_IOCTL_TUNE = 0xc004f502;
constexpr unsigned long FM_IOCTL_SEEK = 0xc004f503;
constexpr unsigned long FM_IOCTL_GETRSSI = 0xc004f507;
// 875 units of 100 kHz are 87.5 MHz.
constexpr uint16_t kFmStart = 875;

// Written by run_worker_case on the handler's thread and read by the worker, hence atomic.
std::atomic<int> headset_running;
std::atomic<int> fm_running;
int fm_row = 2;           // the FM case's current text row
int fm_switch_fd = -1;    // the headset switch node while the FM case has it open
sem_t receiver_sem;

long elapsed_ms(const timespec& since) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still adds up: from 1.9 s to 2.1 s is 1000 - 800 =
    // 200 ms.
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

// One line of text in its colour; the next free row.
int put_line(int row, int color, const char* text) {
    ui_set_color(color);
    return ui_put_text(row, 0, text);
}

int send_text(const char* text) { return SendAudioTestCmd(text, static_cast<int>(strlen(text))); }

// The headset state from the switch node kept open: 0 none, 1 with
// microphone, 2 without; -1 (and the value kept) when it cannot be read.
int read_headset_state(const char* caller, int fd, int* state) {
    // At most eight bytes are read; the ninth is for the terminator.
    char text[9] = "";
    // Without the rewind a second read would start behind the text and return 0 bytes, which atoi
    // turns into 0, no headset.
    if (lseek(fd, 0, SEEK_SET) < 0) {
        LOGE_AS(caller, "seek %s failed" LC_ERR_FMT "\n", kHeadsetState, LC_ERR_ARGS);
        return -1;
    }
    const ssize_t n = read(fd, text, 8);
    if (n < 0) {
        LOGE_AS(caller, "read %s failed" LC_ERR_FMT "\n", kHeadsetState, LC_ERR_ARGS);
        return -1;
    }
    text[n] = '\0';
    *state = atoi(text);
    return 0;
}

// False also for -1, the worker's state before its first successful read.
bool headset_in(int state) { return state == 1 || state == 2; }

// The voice loop of a loopback case.
struct loop_case {
    int id;
    const char* title;
    const char* text;
    int mode;     // AT+SPVLOOP mode
    int out, in;  // devices
};

// The mainloop case, for example, sends "AT+SPVLOOP=1,1,8,2,3,0" and "AT+SPVLOOP=4,,,,,,2,1",
// waits, then sends "AT+SPVLOOP=0,1,8,2,3,0". The loop is switched off whichever button was
// pressed, before the next case can start its own.
int run_loop_case(const loop_case& c) {
    ui_clear_screen();
    ui_show_title(c.title);
    ui_clear_rows(2, 2);
    put_line(2, COLOR_WHITE, c.text);
    fb_flip();
    at_cmd_audio_loop(0, 0, 0, 0, 0, 0);  // whatever ran before is reset
    usleep(5 * 1000);
    at_cmd_audio_loop(1, c.mode, 8, 2, 3, 0);
    at_cmd_change_outindevice(c.out, c.in);
    const int ret = ui_handle_button("success", nullptr, "fail");
    at_cmd_audio_loop(0, c.mode, 8, 2, 3, 0);
    set_case_result(c.id, ret);
    return ret;
}

// Waits up to 500 ms for one event of the headset keys: its value for a key
// of theirs, else -1.
int headset_key_event(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A timeout and a poll error look the same to the caller, which then reads the jack and its
    // flag again; the limit keeps both current while no key moves.
    if (poll(&p, 1, 500) <= 0) return -1;
    input_event ev;
    const ssize_t n = read(fd, &ev, sizeof ev);
    if (n > 0 && n < static_cast<ssize_t>(sizeof ev)) {
        LOGE_AS("headset_check_thread", "read event too small %d\n", static_cast<int>(n));
        return -1;
    }
    // A failed read (-1) and an end of file (0) end here without a log line, since only a short
    // record was caught above.
    if (n != static_cast<ssize_t>(sizeof ev) || ev.type != EV_KEY || (ev.code != KEY_MEDIA && ev.code != KEY_END))
        return -1;
    LOGD_AS("headset_check_thread", "key %d value %d\n", ev.code, ev.value);
    return ev.value;
}

// Draws without a flip; the caller has to show the page.
void show_key_state(int row, int pressed) {
    char line[64];
    snprintf(line, sizeof line, "%s%s", kKeyStateLine, pressed ? "press" : "release");
    ui_clear_rows(row, 1);
    put_line(row, COLOR_WHITE, line);
}

// The headset's screen for a new state, and the loop it needs; the rows it
// used from row 2 and (with a headset) the key-state row.
int show_headset_state(int state, int* key_row) {
    // Passing is blocked while no headset is in, and pulling the headset switches its loop off.
    // put_line returns the next free row, so end - 2 is the number of rows used from row 2 on: 1
    // when the prompt fits one row.
    if (!headset_in(state)) {
        pass_blocked = 1;
        const int end = put_line(2, COLOR_RED, "please insert headset!");
        at_cmd_audio_loop(0, 0, 0, 0, 0, 0);
        return end - 2;
    }
    pass_blocked = 0;
    int row = put_line(2, COLOR_WHITE, "headset inserted!");
    row = put_line(row, COLOR_WHITE, state == 1 ? "headset with mic" : "headset without mic");
    row = put_line(row, COLOR_WHITE, "loop with mic & headset testing....");
    *key_row = row;
    show_key_state(row, 0);
    fb_flip();
    // Mode 2 goes with a microphone, mode 4 without. headset_check_thread picks the mode for its
    // switch-off by the same rule, so the two have to change together.
    at_cmd_audio_loop(1, state == 1 ? 2 : 4, 8, 2, 3, 0);
    at_cmd_change_outindevice(4, state == 1 ? 4 : 1);  // without a microphone the main one listens
    // The key row counts too: text on rows 2, 3 and 4 puts it at 5, and 5 + 1 - 2 = 4 rows are
    // cleared at the next change.
    return *key_row + 1 - 2;
}

// The FM case's end: its last lines, a second to read them, its verdict.
void fm_finish(int verdict) {
    // The verdict comes last because it ends the handler's wait, after which another screen may
    // replace these lines.
    fb_flip();
    sleep(1);
    ui_post_verdict(verdict);
}

// The FM case passes on a signal of -105 to -1 dBm.
bool fm_signal_passes(int dbm) { return dbm >= -105 && dbm <= -1; }

void fm_show_failure(const char* first) {
    ui_clear_rows(fm_row, 2);
    const int row = put_line(fm_row, COLOR_RED, first);
    put_line(row, COLOR_RED, "fm test fail");
    fm_finish(2);
}

}  // namespace

int SendAudioTestCmd(const char* data, int len) {
    if (data == nullptr || len <= 0) {
        LOGE("mmitest no command to send\n");
        return -1;
    }
    // On a FIFO without a reader O_NONBLOCK makes the open fail at once, where a blocking open
    // would wait for one.
    unique_fd fd(open(device_path(kPipe), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) {
        LOGE("open %s failed, %.*s dropped" LC_ERR_FMT "\n", kPipe, len, data, LC_ERR_ARGS);
        return -1;
    }
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int tries = 1;; tries++) {
        // A FIFO takes a non-blocking write of up to PIPE_BUF bytes whole or answers EAGAIN, so
        // receiver_thread's commands, under 1024 bytes, are not split.
        const ssize_t n = write(fd.get(), data, static_cast<size_t>(len));
        if (n >= 0) return static_cast<int>(n);
        if (errno != EAGAIN && errno != EINTR) {
            LOGE("pipe write error ,bytes read is %d" LC_ERR_FMT "\n", static_cast<int>(n), LC_ERR_ARGS);
            return static_cast<int>(n);
        }
        // Logged on the first try only; about a hundred tries fit into the retry time.
        if (tries == 1) LOGW("pipe write warning, %.*s written again" LC_ERR_FMT "\n", len, data, LC_ERR_ARGS);
        if (elapsed_ms(start) >= kPipeRetryMs) {
            LOGE("pipe still full after %d tries, %.*s dropped" LC_ERR_FMT "\n", tries, len, data, LC_ERR_ARGS);
            return -1;
        }
        usleep(kPipeRetryStepUs);
    }
}

int at_cmd_audio_loop(int en, int mode, int vol, int type, int format, int delay) {
    // Only the upper end is limited: 12 becomes 9, lower values pass unchanged.
    if (vol > 9) vol = 9;
    // Six ints of at most 11 characters, five commas and the 11 characters of the prefix make 82,
    // so the command fits with its terminator.
    char cmd[96];
    snprintf(cmd, sizeof cmd, "AT+SPVLOOP=%d,%d,%d,%d,%d,%d", en, mode, vol, type, format, delay);
    return modem_send_at(-1, cmd, nullptr, 0, 0);
}

int at_cmd_change_outindevice(int out, int in) {
    char cmd[64];
    snprintf(cmd, sizeof cmd, "AT+SPVLOOP=4,,,,,,%d,%d", out, in);
    return modem_send_at(-1, cmd, nullptr, 0, 0);
}

int test_mainloop_start(void) {
    return run_loop_case({CASE_MAINLOOP, "> mainloop test", "loop with mic & speaker testing...", 1, 2, 1});
}

int test_assisloop_start(void) {
    return run_loop_case({CASE_ASSISLOOP, "> assisloop test", "loop with mic & receiver testing...", 3, 2, 2});
}

void* receiver_thread(void* route) {
    // The route travels as the pointer's own value, so no object has to outlive the call that
    // starts the thread.
    const int r = static_cast<int>(reinterpret_cast<intptr_t>(route));
    if (r != 1) {
        LOGD("not receiver type\n");
        return nullptr;
    }
    char cmd[1024];
    snprintf(cmd, sizeof cmd, "out_devices_test=1;test_stream_route=%d;samplerate=44100;channels=2;filepath=%s;", r,
             kSample);
    send_text(cmd);
    // Playback goes on until the handler posts. A post that comes before this wait stays in the
    // semaphore's count, so an early button is not lost; a signal only restarts the wait.
    while (sem_wait(&receiver_sem) != 0 && errno == EINTR) {
    }
    send_text("out_devices_test=0;");
    return nullptr;
}

int test_receiver_start(void) {
    // Has to exist before the thread that waits on it, and may be destroyed only after that thread
    // is joined.
    sem_init(&receiver_sem, 0, 0);
    ui_clear_screen();
    ui_show_title("> test receiver");
    put_line(2, COLOR_WHITE, "playing wave from receiver now...");
    fb_flip();
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, receiver_thread, reinterpret_cast<void*>(intptr_t{1}));
    if (rc != 0) {
        // pthread_create returns its error and does not set errno; the copy is for the log line.
        errno = rc;
        LOGE("create thread failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
    }
    // The tester is asked even if no thread could be made; the post below then wakes nobody.
    const int ret = ui_handle_button("success", nullptr, "fail");
    sem_post(&receiver_sem);
    if (rc == 0) pthread_join(thread, nullptr);
    sem_destroy(&receiver_sem);
    set_case_result(CASE_RECEIVER, ret);
    return ret;
}

// Each turn reads the jack first and then waits briefly for a key, so a headset pulled while the
// worker waits for a key is noticed within about half a second. Three key changes pass; a missing
// switch node or key device fails at once.
void* headset_check_thread(void*) {
    // -1 means nothing read yet, so the first jack state and the first key value both count as
    // changes.
    int state = -1, key_state = -1, changes = 0, key_row = 0;
    unique_fd node(open(device_path(kHeadsetState), O_RDONLY | O_CLOEXEC));
    if (!node.ok()) {
        LOGE("open %s failed" LC_ERR_FMT "\n", kHeadsetState, LC_ERR_ARGS);
        ui_post_verdict(2);
        return nullptr;
    }
    unique_fd keys(get_sensor_name(kHeadsetKeys));
    if (!keys.ok()) {
        LOGE("no input device %s" LC_ERR_FMT "\n", kHeadsetKeys, LC_ERR_ARGS);
        ui_post_verdict(2);
        return nullptr;
    }
    int rows_used = 3;  // rows 2-4 before the first state is shown
    while (changes < kHeadsetKeyChanges && headset_running == 1) {
        // Preset to the old state: a failed read leaves it alone and nothing is redrawn.
        int now = state;
        read_headset_state(__func__, node.get(), &now);
        if (now != state) {
            LOGD("headset state %d\n", now);
            ui_clear_rows(2, rows_used);
            state = now;
            rows_used = show_headset_state(state, &key_row);
            fb_flip();
        }
        if (!headset_in(state)) {
            usleep(200 * 1000);
            if (key_state != 1) key_state = -1;  // a release or nothing yet: unknown again
            continue;
        }
        const int value = headset_key_event(keys.get());
        // Drops -1 (no key event), autorepeat (2) and a value already counted: 1, 1, 0, 1 gives
        // three changes.
        if ((value != 0 && value != 1) || value == key_state) continue;
        key_state = value;
        changes++;
        LOGD("headset key %s, %d of %d changes\n", value ? "press" : "release", changes, kHeadsetKeyChanges);
        show_key_state(key_row, value);
        fb_flip();
    }
    // Reached after three changes or when the flag drops. In the second case the pass posted here
    // does not count, because run_worker_case clears the verdict after the join.
    at_cmd_audio_loop(0, state == 2 ? 4 : 2, 8, 2, 3, 0);
    ui_post_verdict(1);
    return nullptr;
}

int test_headset_start(void) {
    ui_clear_screen();
    ui_show_title("> test headset");
    fb_flip();
    // Only the worker can see the key changes, so without it the case fails instead of waiting. It
    // gets 10 ms to draw its first screen before the buttons appear.
    const int ret = run_worker_case({&headset_running, headset_check_thread, "success", nullptr, "fail", true, 10});
    set_case_result(CASE_HEADSET, ret);
    return ret;
}

int fm_check_headset(int cmd, int* out) {
    switch (cmd) {
    case 1:
        // A second open would overwrite the descriptor and leak the first one.
        if (fm_switch_fd >= 0) {
            LOGE("headset device already open !\n");
            return -1;
        }
        fm_switch_fd = open(device_path(kHeadsetState), O_RDONLY | O_CLOEXEC);
        if (fm_switch_fd < 0) {
            LOGE("open %s failed" LC_ERR_FMT "\n", kHeadsetState, LC_ERR_ARGS);
            return -1;
        }
        return 0;
    case 2:
        if (fm_switch_fd < 0 || out == nullptr) {
            LOGE("headset device not open\n");
            return -1;
        }
        return read_headset_state(__func__, fm_switch_fd, out);
    case 0: {
        const int fd = fm_switch_fd;
        // Forgotten before the close, so that a failed close leaves no stale number to refuse the
        // next open. Closing when nothing is open returns 0.
        fm_switch_fd = -1;
        if (fd >= 0 && close(fd) != 0) return -1;
        return 0;
    }
    default:
        LOGE("In error command\n");
        return -1;
    }
}

// Runs once through: headset, seek, tune, signal, verdict. The flag is looked at only during the
// headset wait; whatever follows runs to its end before the join returns.
void* fm_start(void*) {
    int state = 0;
    if (fm_check_headset(1, nullptr) != 0) {
        ui_post_verdict(2);
        return nullptr;
    }
    // A failed read leaves 0, which leads into the prompt loop and another try.
    fm_check_headset(2, &state);
    while (state == 0) {
        if (fm_running != 1) {
            // The node has to be closed on this way out too, or the next run's open would be
            // refused.
            fm_check_headset(0, nullptr);
            pass_blocked = 0;
            ui_post_verdict(2);
            return nullptr;
        }
        ui_clear_rows(fm_row, 1);
        put_line(fm_row, COLOR_RED, "please insert headset!");
        fb_flip();
        usleep(kFmPromptUs);
        fm_check_headset(2, &state);
        pass_blocked = 1;
    }
    // The loop's last turn set the block again although it had just read a headset, so it is
    // lifted here.
    pass_blocked = 0;
    if (fm_check_headset(0, nullptr) != 0) {
        LOGE("mmitest close %s failed" LC_ERR_FMT "\n", kHeadsetState, LC_ERR_ARGS);
        ui_post_verdict(2);
        return nullptr;
    }
    ui_clear_rows(fm_row, 1);
    int row = put_line(fm_row, COLOR_GREEN, "headset inserted!");
    row = put_line(row, COLOR_GREEN, "sacnning...");
    fb_flip();

    int fd = open(device_path(kFmDevice), O_RDWR | O_CLOEXEC);
    fm_tune_parm tune{0, 1, 1, 0, kFmStart};
    // If the open fails, the ioctl is not tried, and only an open descriptor is closed.
    if (fd < 0 || ioctl(fd, FM_IOCTL_POWERUP, &tune) < 0) {
        LOGE("fm power up failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
        if (fd >= 0) close(fd);
        ui_post_verdict(2);
        return nullptr;
    }
    fm_seek_parm seek{0, 1, 1, 0, 1, 4, kFmStart};
    if (ioctl(fd, FM_IOCTL_SEEK, &seek) < 0) {
        LOGE("fm seek from %d failed" LC_ERR_FMT "\n", kFmStart, LC_ERR_ARGS);
        int32_t type = 0;
        if (ioctl(fd, FM_IOCTL_POWERDOWN, &type) < 0) LOGE("fm power down failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
        close(fd);  // the radio is left off and closed
        fm_show_failure("weak signal,searching channel overtime");
        return nullptr;
    }
    const int freq = seek.freq;
    tune.freq = seek.freq;
    // A failed tune is only logged; the signal read next still decides.
    if (ioctl(fd, FM_IOCTL_TUNE, &tune) < 0) LOGE("fm tune %d failed" LC_ERR_FMT "\n", freq, LC_ERR_ARGS);
    int32_t rssi = 0;
    if (ioctl(fd, FM_IOCTL_GETRSSI, &rssi) < 0) {
        LOGE("fm get rssi failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
        // 0 becomes 0 dBm, outside -105 to -1, so an unreadable signal fails the case.
        rssi = 0;
    }
    int32_t type = 0;
    if (ioctl(fd, FM_IOCTL_POWERDOWN, &type) < 0) LOGE("fm power down failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
    if (close(fd) != 0) {
        LOGE("close %s failed" LC_ERR_FMT "\n", kFmDevice, LC_ERR_ARGS);
        ui_post_verdict(2);
        return nullptr;
    }
    // The reading is treated as tenths without a sign, and the division drops the remainder: 873
    // gives -87 and passes, 1059 gives -105 and still passes, 1060 gives -106 and fails.
    const int dbm = -(rssi / 10);
    LOGD("fm freq=%d rssi=%d signal=%d dBm\n", freq, rssi, dbm);
    char line[128];
    // A frequency of 987 prints as 98.7MHz.
    snprintf(line, sizeof line, "%s:%d.%dMHz", "setting receive frequency", freq / 10, freq % 10);
    row = put_line(row, COLOR_GREEN, line);
    snprintf(line, sizeof line, "%s:%d(dBm)", kSignal, dbm);
    row = put_line(row, COLOR_GREEN, line);
    const bool pass = fm_signal_passes(dbm);
    const int color = pass ? COLOR_GREEN : COLOR_RED;
    snprintf(line, sizeof line, pass ? "%s>=-105(dBm)" : "%s<-105(dBm)", kSignal);
    row = put_line(row, color, line);
    put_line(row, color, pass ? "fm test pass" : "fm test fail");
    fm_finish(pass ? 1 : 2);
    return nullptr;
}

int test_fm_start(void) {
    // Set before the worker starts, because the worker draws from this row on.
    fm_row = 2;
    ui_clear_screen();
    ui_show_title("> test fm");
    fb_flip();
    const int ret = run_worker_case({&fm_running, fm_start, "success", nullptr, "fail", true, 20});
    set_case_result(CASE_FM, ret);
    return ret;
}
