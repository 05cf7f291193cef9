// The touch-panel checks: the panel's identity, the capture of touch points
// and the border walk, each with its thread reading the panel.
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "common/device_path.h"
#include "common/owners.h"
#include "common/thread.h"
#include "common/unique_fd.h"
#include "hprobe_log.h"
#include "probe_ui.h"
#include "toolkit/fb.h"
#include "toolkit/input.h"
#include "toolkit/ui.h"

namespace {

// Judges a touch panel in three ways: by its X axis alone, by capturing up to two points, and by
// having the operator trace the cells along the screen's border. The last two run a thread that
// reads raw events through probe_next_event, scales them to screen pixels and records them in
// state guarded by tp_lock, while the request thread waits for a key or a time limit. The request
// thread resets that state before the reader starts, then clears tp_run and joins the reader
// before it reads the outcome. The first verdict given through decide or mark_cell stands until
// undecide opens the next check.
const char* const kPanelNames[] = {"focaltech_ts", "msg2138_ts"};
constexpr int kColumnCells = 11, kRowCells = 5;
constexpr int kAllCells = 2 * kColumnCells + 2 * kRowCells;  // the 28 to touch and the 4 corners done from the start

struct point {
    int x, y;
    bool operator==(const point&) const = default;
};
// No captured point can equal this, because TouchPanel_thread drops negative coordinates;
// tp_capture_points relies on that to tell which points to send.
constexpr point kUnset{-1, -1};

// What the request thread and a check's thread share: the run flag alone is
// an atomic; everything else is under tp_lock.
std::atomic<bool> tp_run{false};
// Set when the capture thread ends or could not be started, so that tp_capture_points stops
// polling for keys before its 5 seconds are up. The border walk does not use it.
std::atomic<bool> tp_thread_ended{false};
pthread_mutex_t tp_lock = PTHREAD_MUTEX_INITIALIZER;
// True once the running check has its verdict; later calls of decide then change nothing.
bool tp_decided = false;
int screen_w, screen_h, cell_w, cell_h;
int max_x, max_y;
bool left_done[kColumnCells], right_done[kColumnCells], top_done[kRowCells], bottom_done[kRowCells];
// Counts from 4, the row ends marked beforehand, up to kAllCells.
int done_cells;
point last_point = kUnset, prev_point = kUnset;
int point_count;

// The touch verdict is the stored one of command 3.
void decide(int verdict) {
    // The test and the store share one lock, so the reader and the request thread cannot both give
    // a verdict. The caller must not hold tp_lock already: the mutex is not recursive.
    mutex_guard hold(&tp_lock);
    if (!tp_decided) probe_set_verdict(PROBE_SEL_TP, verdict);
    tp_decided = true;
}

// Reopens the decision but leaves the stored byte as it was; the two checks with a reader thread
// store PROBE_FAIL right after it as their starting value.
void undecide() {
    mutex_guard hold(&tp_lock);
    tp_decided = false;
}

// The first input device named as a touch panel, open.
unique_fd find_panel() { return probe_find_input(kPanelNames, sizeof kPanelNames / sizeof kPanelNames[0], "TP"); }

// The panel with its axes read into max_x / max_y; none after logging (and
// deciding the fail) when it is missing or says nothing of its axes.
unique_fd open_panel(const char* who) {
    unique_fd fd = find_panel();
    if (!fd.ok()) {
        HP_LOGE("hostprobe [%s]: open tp dev fail", who);
        decide(PROBE_FAIL);
        return fd;
    }
    input_absinfo ax{}, ay{};
    if (ioctl(fd.get(), EVIOCGABS(ABS_MT_POSITION_X), &ax) < 0 ||
        ioctl(fd.get(), EVIOCGABS(ABS_MT_POSITION_Y), &ay) < 0) {
        HP_LOGE("%s(): mmitest can not get absinfo", who);
        decide(PROBE_FAIL);
        return unique_fd();
    }
    // Locked only here because decide, on the failure paths above, takes tp_lock itself.
    mutex_guard hold(&tp_lock);
    max_x = ax.maximum;
    max_y = ay.maximum;
    return fd;
}

// Locks for itself, so the reader threads scale a value before they take tp_lock for the rest of
// their work.
int scaled_x(int raw) {
    mutex_guard hold(&tp_lock);
    return input_scale_abs(raw, screen_w, 0, max_x);
}
int scaled_y(int raw) {
    mutex_guard hold(&tp_lock);
    return input_scale_abs(raw, screen_h, 0, max_y);
}

// ---- border walk ----

void outline(int x1, int y1, int x2, int y2) {
    ui_draw_line(x1, y1, x2, y1);
    ui_draw_line(x1, y1, x1, y2);
    ui_draw_line(x2, y1, x2, y2);
    ui_draw_line(x1, y2, x2, y2);
}

// The cells of the four groups: the left and right columns, the top and
// bottom rows.
struct cell_group {
    bool* done;
    int count;
    void (*box)(int i, int* x1, int* y1, int* x2, int* y2);
};
// mark_cell picks the groups by position, so the order left, right, top, bottom must stay. On a
// 480 x 854 screen cells are 96 x 77: left cell 2 is (0, 154)-(96, 231), and the bottom row spans
// y 770 to 847. The right column ends at screen_w - 1 to keep its outer line on the screen.
const cell_group kGroups[] = {
    {left_done, kColumnCells,
     [](int i, int* x1, int* y1, int* x2, int* y2) { *x1 = 0, *y1 = i * cell_h, *x2 = cell_w, *y2 = (i + 1) * cell_h; }},
    {right_done, kColumnCells,
     [](int i, int* x1, int* y1, int* x2, int* y2) {
         *x1 = screen_w - cell_w, *y1 = i * cell_h, *x2 = screen_w - 1, *y2 = (i + 1) * cell_h;
     }},
    {top_done, kRowCells,
     [](int i, int* x1, int* y1, int* x2, int* y2) { *x1 = i * cell_w, *y1 = 0, *x2 = (i + 1) * cell_w, *y2 = cell_h; }},
    {bottom_done, kRowCells,
     [](int i, int* x1, int* y1, int* x2, int* y2) {
         *x1 = i * cell_w, *y1 = 10 * cell_h, *x2 = (i + 1) * cell_w, *y2 = 11 * cell_h;
     }},
};

// Uses the current colour, so the caller sets red for an open cell or green for a done one first.
void draw_cell(const cell_group& g, int i) {
    int x1, y1, x2, y2;
    g.box(i, &x1, &y1, &x2, &y2);
    outline(x1, y1, x2, y2);
}

// Marks the cell under (x, y), under tp_lock; decides the pass once all are done.
void mark_cell(int x, int y) {
    const cell_group* g = nullptr;
    int i = -1;
    // The columns are tested before the rows, so a touch in a corner square counts for the column.
    if (x >= 0 && x <= cell_w) {
        g = &kGroups[0], i = y / cell_h;
    } else if (x >= screen_w - cell_w && x < screen_w) {
        g = &kGroups[1], i = y / cell_h;
    } else if (x >= 0 && x / cell_w <= 4) {
        i = x / cell_w;
        if (y >= 0 && y <= cell_h)
            g = &kGroups[2];
        else if (y >= 10 * cell_h && y <= 11 * cell_h)
            g = &kGroups[3];
    }
    // The index check drops touches in the pixels left over by the division: with 77-pixel cells,
    // y = 850 gives index 11, past the last column cell. The test of y is needed because a small
    // negative y would divide to 0. Skipping done cells keeps done_cells from counting one twice.
    if (g != nullptr && y >= 0 && i >= 0 && i < g->count && !g->done[i]) {
        g->done[i] = true;
        probe_set_color(PROBE_COLOR_GREEN);
        draw_cell(*g, i);
        done_cells++;
        HP_LOGD("%s(): rect_cnt=%d", __func__, done_cells);
    }
    // Stores the pass directly, since decide would lock tp_lock again and hang. Testing tp_decided
    // keeps an earlier verdict in place.
    if (done_cells >= kAllCells && !tp_decided) {
        probe_set_verdict(PROBE_SEL_TP, PROBE_PASS);
        tp_decided = true;
    }
}

// Follows the finger for the border walk. An X value is only remembered; the Y value that follows
// completes the point, draws the stroke and marks the cell. If the panel cannot be opened the
// thread ends at once with the fail decided, while testTpStart still waits for its key.
void* tp_thread(void*) {
    const unique_fd fd = open_panel(__func__);
    point cur{0, 0}, prev{0, 0};
    // probe_next_event gives up after a second, so the loop notices a cleared tp_run even when the
    // panel is silent.
    while (fd.ok() && tp_run) {
        input_event ev;
        if (!probe_next_event(fd.get(), __func__, &ev)) continue;
        if (ev.type == EV_ABS && ev.code == ABS_MT_POSITION_X) {
            HP_LOGD("%s(): mmitestdlvX:%d", __func__, ev.value);
            cur.x = scaled_x(ev.value);
        } else if (ev.type == EV_ABS && ev.code == ABS_MT_POSITION_Y) {
            HP_LOGD("%s(): mmitestdlvY:%d", __func__, ev.value);
            cur.y = scaled_y(ev.value);
            if (cur == prev) continue;
            probe_set_color(PROBE_COLOR_TEXT);
            // A zero coordinate in prev means there is no start for a stroke yet. With 96 x 77
            // cells, a first point (50, 100) is only kept as prev; the next, (52, 160), draws a
            // line from it and marks left cell 160 / 77 = 2.
            if (prev.x != 0 && prev.y != 0) {
                ui_draw_line(prev.x, prev.y, cur.x, cur.y);
                {
                    mutex_guard hold(&tp_lock);
                    mark_cell(cur.x, cur.y);
                }
                fb_flip();
                HP_LOGD("%s(): mmitestdlv %d-%d", __func__, cur.x, cur.y);
            }
            prev = cur;
        } else if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
            HP_LOGD("%s(): mmitest SYN_RP:%d", __func__, ev.value);
        } else if (ev.type == EV_SYN && ev.code == SYN_MT_REPORT) {
            HP_LOGD("%s(): mmitest SYN_MT_RP:%d", __func__, ev.value);
        }
    }
    return nullptr;
}

void set_screen() {
    probe_screen_init();
    // The sizes are read after probe_screen_init, which sets up the framebuffer. The divisors 5
    // and 11 are the cell counts of a row and a column, and whole-number division leaves up to 4
    // and 10 pixels over.
    mutex_guard hold(&tp_lock);
    screen_w = fb_width();
    screen_h = fb_height();
    cell_w = screen_w / 5;
    cell_h = screen_h / 11;
}

void show_tp_verdict_text(int verdict) {
    probe_show_verdict_text(kProbeFirstRow, verdict, "测试成功!", "测试失败!", "未测", PROBE_COLOR_TEXT);
}

// ---- point capture ----

void* TouchPanel_thread(void*) {
    // A panel that cannot be opened skips the loop, but the thread still reports its end below.
    const unique_fd fd = open_panel(__func__);
    bool x_seen = false, y_seen = false;
    point p{0, 0};
    while (fd.ok() && tp_run) {
        input_event ev;
        if (!probe_next_event(fd.get(), __func__, &ev) || ev.type != EV_ABS) continue;
        if (ev.code == ABS_MT_POSITION_X) {
            p.x = scaled_x(ev.value);
            x_seen = true;
        } else if (ev.code == ABS_MT_POSITION_Y) {
            p.y = scaled_y(ev.value);
            y_seen = true;
        }
        // A point is taken once both axes have been reported since the last one, in either order;
        // both flags then start again for the next pair.
        if (!x_seen || !y_seen) continue;
        x_seen = y_seen = false;
        mutex_guard hold(&tp_lock);
        if (p.x < 0 || p.x > screen_w || p.y < 0 || p.y > screen_h) continue;  // off the screen
        if (point_count == 0) {
            last_point = p;
            point_count = 1;
            HP_LOGD("%s(): last x=0x%X,y=0x%X", __func__, p.x, p.y);
        } else if (!(p == last_point)) {
            prev_point = last_point;
            last_point = p;
            point_count++;
            HP_LOGD("%s(): cur x=0x%X,y=0x%X", __func__, p.x, p.y);
        }
        if (point_count > 1) {
            // Two different points are enough, so the thread ends its own loop without waiting for
            // the request thread.
            tp_run = false;
            HP_LOGD("%s(): TouchPanel_thread exit", __func__);
        }
    }
    tp_thread_ended = true;
    return nullptr;
}

// Writes x and then y, high byte first, and returns the place after them: (300, 500) becomes 01 2C
// 01 F4. The caller provides the four bytes.
unsigned char* put_point(unsigned char* at, point p) {
    at[0] = static_cast<unsigned char>(p.x >> 8 & 0xff);
    at[1] = static_cast<unsigned char>(p.x & 0xff);
    at[2] = static_cast<unsigned char>(p.y >> 8 & 0xff);
    at[3] = static_cast<unsigned char>(p.y & 0xff);
    return at + 4;
}

// The monotonic clock keeps the capture's 5 seconds right when the system time is set meanwhile.
long long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

}  // namespace

int probe_next_event(int fd, const char* who, input_event* ev) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // Set afresh for each call because select on Linux may change the time it is given.
    timeval tv{1, 0};
    const int n = select(fd + 1, &set, nullptr, nullptr, &tv);
    if (n < 0) {
        // An interrupted wait is ordinary and goes unlogged; the caller's loop just calls again.
        if (errno != EINTR) HP_LOGE("%s(): select error: %s", who, strerror(errno));
        return 0;
    }
    if (n == 0 || !FD_ISSET(fd, &set)) {
        HP_LOGD("%s: fd is not set", who);
        return 0;
    }
    const ssize_t r = read(fd, ev, sizeof *ev);
    if (r != static_cast<ssize_t>(sizeof *ev)) {
        HP_LOGE("mmitest [%s]: read event too small %d", who, static_cast<int>(r));
        return 0;
    }
    return 1;
}

unique_fd probe_find_input(const char* const* names, size_t count, const char* label, int flags) {
    unique_dir dir(opendir(device_path("/dev/input")));
    if (dir == nullptr) return unique_fd();
    while (const dirent* e = readdir(dir.get())) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        const std::string path = std::string("/dev/input/") + e->d_name;
        // The descriptor belongs to this pass of the loop and is closed at its end unless it is
        // the one returned. The match is the first in directory order, which need not follow the
        // device numbers.
        unique_fd fd(open(device_path(path.c_str()), flags | O_CLOEXEC));
        if (!fd.ok()) continue;
        char name[128] = "";
        // Asking for 127 bytes of a zeroed 128-byte buffer leaves room for the end of the string.
        if (ioctl(fd.get(), EVIOCGNAME(127), name) < 0) continue;
        HP_LOGD("%s(): %s-=-name is %s", __func__, label, name);
        for (size_t i = 0; i < count; i++)
            if (strcmp(name, names[i]) == 0) return fd;
    }
    return unique_fd();
}

void probe_show_tp_result(int verdict) {
    probe_screen_init();
    probe_fill_screen(0, 0, 255);
    fb_flip();
    probe_show_title("- 触摸屏");
    show_tp_verdict_text(verdict);
}

int testTpStart() {
    undecide();
    // Until something better is decided, command 3 reads a fail.
    probe_set_verdict(PROBE_SEL_TP, PROBE_FAIL);
    timespec deadline;
    // An absolute time on the realtime clock, as ui_wait_key expects; the 20 seconds include the
    // drawing below.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 20;
    set_screen();
    probe_clear_screen();
    probe_set_color(PROBE_COLOR_RED);
    {
        mutex_guard hold(&tp_lock);
        for (const cell_group& g : kGroups) {
            for (int i = 0; i < g.count; i++) {
                g.done[i] = false;
                draw_cell(g, i);
            }
        }
        // The row ends lie under the column ends, where mark_cell does not reach them as row
        // cells. Without this the count would stop short of kAllCells.
        top_done[0] = top_done[kRowCells - 1] = bottom_done[0] = bottom_done[kRowCells - 1] = true;
        done_cells = 4;
    }
    fb_flip();

    // Set before the reader starts, which would otherwise see a false flag and end at once.
    tp_run = true;
    joined_thread reader;
    if (const int rc = reader.start(tp_thread, nullptr); rc != 0)
        HP_LOGE("%s(): cannot start the touch thread: %s", __func__, strerror(rc));
    // Drops keys pressed before the walk, which would end it straight away.
    probe::ui_flush_keys();
    const int key = probe::ui_wait_key(&deadline);
    tp_run = false;
    // After the join the reader can no longer decide, so its pass or fail comes first and the key
    // below counts only when it gave neither.
    reader.join();
    decide(key == KEY_VOLUMEDOWN ? PROBE_PASS : PROBE_FAIL);

    const int verdict = probe_get_verdict(PROBE_SEL_TP);
    probe_show_tp_result(verdict);
    HP_LOGD("[%s]--test result is %d", "int testTpStart()", verdict);
    return key;
}

int probe_tp_check() {
    const int key = testTpStart();
    int verdict = probe_get_verdict(PROBE_SEL_TP);
    // Here the key beats the walk: with all cells done but the power key pressed, testTpStart
    // leaves a pass and this turns it into a fail. Without one of the three keys the stored
    // verdict stays.
    if (key == KEY_VOLUMEUP) verdict = PROBE_TEST_AGAIN;
    if (key == KEY_POWER) verdict = PROBE_FAIL;
    if (key == KEY_VOLUMEDOWN) verdict = PROBE_PASS;
    probe_set_verdict(PROBE_SEL_TP, verdict);
    return verdict;
}

int tp_capture_points(unsigned char* rsp, int rsp_size) {
    // Two points of four bytes each are the longest answer.
    if (rsp_size < 8) return -1;
    undecide();
    probe_set_verdict(PROBE_SEL_TP, PROBE_FAIL);
    set_screen();
    probe_clear_screen();
    probe_fill_screen(0, 0, 255);
    fb_flip();
    probe_show_title("- 触摸屏");
    fb_flip();
    HP_LOGD("%s(): fb width=%d,h=%d", __func__, fb_width(), fb_height());
    {
        // A panel that cannot be read leaves no points of an earlier capture.
        mutex_guard hold(&tp_lock);
        last_point = prev_point = kUnset;
        point_count = 0;
    }

    tp_run = true;
    // Both flags are set before the thread starts, since it changes them itself and a later store
    // could undo its signal that it has finished.
    tp_thread_ended = false;
    joined_thread reader;
    if (const int rc = reader.start(TouchPanel_thread, nullptr); rc != 0) {
        HP_LOGE("%s(): cannot start the touch thread: %s", __func__, strerror(rc));
        tp_thread_ended = true;
    }
    probe::ui_flush_keys();
    const long long until = now_ms() + 5000;
    int key = probe::kNoKey;
    while (now_ms() < until && !tp_thread_ended) {
        key = probe::ui_take_key();
        // The time-out value is negative, so a positive value is a real key, and whichever it is
        // ends the capture.
        if (key > 0) break;
        usleep(20 * 1000);
    }
    tp_run = false;
    reader.join();
    HP_LOGD("%s(): key=0x%X", __func__, static_cast<unsigned>(key));

    point prev, last;
    int count;
    {
        mutex_guard hold(&tp_lock);
        prev = prev_point;
        last = last_point;
        count = point_count;
    }
    // One point is enough for a pass; the three keys below override this.
    int verdict = count == 0 ? PROBE_FAIL : PROBE_PASS;
    if (key == KEY_VOLUMEDOWN) verdict = PROBE_PASS;
    if (key == KEY_VOLUMEUP) verdict = PROBE_TEST_AGAIN;
    if (key == KEY_POWER) verdict = PROBE_FAIL;
    // Has no effect when the reader already decided the fail for an unreadable panel, so the
    // verdict is read back rather than assumed.
    decide(verdict);
    verdict = probe_get_verdict(PROBE_SEL_TP);

    unsigned char* at = rsp;
    // The previous point goes first, and a single touch sends the last point alone. Points (100,
    // 200) and (120, 200) give 00 64 00 C8 00 78 00 C8, length 8. The verdict byte is sent only
    // when there is no point, so the length tells the two kinds of answer apart.
    if (!(prev == kUnset)) at = put_point(at, prev);
    if (!(last == kUnset)) at = put_point(at, last);
    if (at == rsp) *at++ = static_cast<unsigned char>(verdict);
    show_tp_verdict_text(verdict);
    return static_cast<int>(at - rsp);
}

int TouchPanel_Id() {
    decide(PROBE_FAIL);
    undecide();
    // This check runs in the request thread alone; on failure it returns without drawing the
    // result page.
    const unique_fd fd = find_panel();
    if (!fd.ok()) {
        HP_LOGE("hostprobe [%s]: open tp dev fail", __func__);
        return PROBE_FAIL;
    }
    input_absinfo ax{};
    if (ioctl(fd.get(), EVIOCGABS(ABS_MT_POSITION_X), &ax) < 0) {
        HP_LOGE("%s(): mmitest can not get absinfo", __func__);
        return PROBE_FAIL;
    }
    decide(ax.maximum <= 0 ? PROBE_FAIL : PROBE_PASS);
    const int verdict = probe_get_verdict(PROBE_SEL_TP);
    probe_show_tp_result(verdict);
    return verdict;
}
