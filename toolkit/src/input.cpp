// Input devices, the input thread, touch slots and virtual keys.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <cstdint>

#include "common/device_path.h"
#include "common/owners.h"
#include "input_internal.h"
#include "toolkit/fb.h"
#include "toolkit/input.h"
#include "toolkit/ui.h"
#include "ui_internal.h"

namespace {

// Collects events from the input devices and turns touches and relative motion into key events for
// the user interface. input_open_all() fills the poll table, and input_thread() then loops: it
// waits for one event and passes it to input_handle_event(), which lets the touch and motion code
// rewrite the event in place before a key is reported. Touch state is kept per device in `slots`,
// bound at the device's first event after input_board_config_loaded(); until then touches are
// ignored. The poll table, the slots and the motion sum have no lock.
constexpr int kMaxDevices = 16;
constexpr int kTouchSlots = 8;
constexpr int kMaxVirtualKeys = 32;
constexpr int kMapLines = 32;
constexpr int kMapLineBytes = 1280;
constexpr int kKeyStrBytes = 1024;
constexpr int kKeyCodes = 768;

// The first ev_count entries are in use. A dropped device keeps its entry with fd -1, so the
// indexes of the other devices do not move.
pollfd ev_fds[kMaxDevices];
int ev_count = 0;

std::atomic<int> config_loaded{0};
std::atomic<int> config_menu_key{0};

struct virtual_key {
    int code, centerx, centery, width, height;
};

// Touch state of one device: its axis ranges, the last position in screen pixels, the contact
// being followed and the virtual keys. The *_seen flags cover one report and are cleared at
// SYN_REPORT.
struct touch_slot {
    int fd = -1;  // -1: free
    int enabled;
    int min_x, max_x, min_y, max_y;
    int x, y;
    int first_slot, cur_slot, active, last_tracking_id;
    int x_seen, y_seen, mt_report_seen, tracking_id_seen;
    int start_captured, start_x, start_y;
    virtual_key keys[kMaxVirtualKeys];
    int key_count;
};

touch_slot slots[kTouchSlots];

int rel_sum = 0;  // running REL_Y sum of the input thread

// Takes a dead device out of the poll table and closes it, unless poll said
// it was not open (its number may belong to someone else by now).
void drop_device(int i, const char* why, bool open) {
    UI_LOGD("%s: input device fd %d dropped: %s\n", __func__, ev_fds[i].fd, why);
    if (open) close(ev_fds[i].fd);
    ev_fds[i].fd = -1;  // poll skips it from now on
}

// Accepts a string only if all of it is a decimal number in int range; an empty one fails because
// strtol does not move `end`. errno is cleared first, since strtol sets it on overflow but does
// not reset it on success.
bool parse_int(const char* s, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

// Takes the records of six ":"-separated fields of `text` into the slot's key
// table; `fields` counts the accepted fields (at most 192, 32 keys).
void parse_virtual_keys(touch_slot& s, char* text, int* fields, const char* origin) {
    char* field[6];
    int n = 0;
    int record = 0;
    for (char* p = text;;) {
        char* colon = strchr(p, ':');
        if (colon != nullptr) *colon = '\0';
        // The colons were overwritten with zero bytes, so each field is a string inside `text`,
        // and the caller's buffer is used up by the call. A last record with fewer than six fields
        // is dropped.
        field[n++] = p;
        if (n == 6) {
            n = 0;
            record++;
            if (strcmp(field[0], "0x01") == 0 && *fields < 6 * kMaxVirtualKeys) {
                int v[5];
                bool ok = true;
                for (int i = 0; i < 5 && ok; i++) ok = parse_int(field[i + 1], &v[i]);
                if (ok) {
                    // Adds behind the keys already taken, also those of earlier calls with the
                    // same counter. "0x01:158:100:1900:120:80" becomes code 158, centre (100,
                    // 1900), size 120 x 80.
                    s.keys[*fields / 6] = {v[0], v[1], v[2], v[3], v[4]};
                    *fields += 6;
                } else {
                    UI_LOGD("%s: [Touch] virtual key record %d of %s is not decimal, skipped\n", __func__, record,
                            origin);
                }
            }
        }
        if (colon == nullptr) break;
        p = colon + 1;
    }
}

// Half a key's extent, rounded down; the match is strict. The map's numbers
// may be anything, so the distances are taken in 64 bits.
bool on_key(const virtual_key& k, int x, int y) {
    // A key 80 high centred at 120 matches y from 81 to 159; 80 and 160 are outside. Of two such
    // keys stacked edge to edge, neither takes the shared line.
    return llabs(int64_t{k.centerx} - x) < k.width / 2 && llabs(int64_t{k.centery} - y) < k.height / 2;
}

void bind_slot(touch_slot& s, int fd) {
    s = touch_slot{};
    s.fd = fd;
    s.last_tracking_id = -1;
    s.first_slot = -1;
    input_absinfo ax{}, ay{};
    // A device without this axis gets an all-zero range, which leaves the slot disabled below. The
    // slot stays bound all the same, so these queries are not repeated for each event.
    if (ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &ax) != 0) ax = input_absinfo{};
    if (ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &ay) != 0) ay = input_absinfo{};
    s.min_x = ax.minimum;
    s.max_x = ax.maximum;
    s.min_y = ay.minimum;
    s.max_y = ay.maximum;
    s.enabled = s.min_x != s.max_x && s.min_y != s.max_y;
    if (s.enabled) setup_virtual_keys(static_cast<int>(&s - slots));
}

// Rewrites the closing SYN_REPORT into a key event if the last position lies on a virtual key;
// otherwise the event stays as it is. If keys overlap, the last match in the table wins. The flush
// comes before input_handle_event() reports the new key, so it does not reach that key.
void release(touch_slot& s, input_event* ev) {
    for (int i = 0; i < s.key_count; i++) {
        const virtual_key& k = s.keys[i];
        if (!on_key(k, s.x, s.y)) continue;
        ev->type = EV_KEY;
        ev->code = static_cast<uint16_t>(k.code);
        ev->value = 2;
    }
    s.start_captured = 0;
    ui_flush_keys();  // keys pressed while the finger was down are dropped
}

}  // namespace

int input_open_all() {
    unique_dir owner(opendir(device_path("/dev/input")));
    DIR* dir = owner.get();
    if (dir == nullptr) {
        UI_LOGD("%s: cannot read /dev/input: %s\n", __func__, strerror(errno));
        return 0;
    }
    // New devices go behind those already in the table; once it is full, the remaining nodes are
    // not opened.
    while (ev_count < kMaxDevices) {
        const dirent* e = readdir(dir);
        if (e == nullptr) break;
        if (strncmp(e->d_name, "event", 5) != 0) continue;
        // Non-blocking: the thread reads only what poll reported, and a node that
        // is no event device (a FIFO without writer) cannot hold up the start.
        const int fd = openat(dirfd(dir), e->d_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            UI_LOGD("%s: cannot open /dev/input/%s: %s\n", __func__, e->d_name, strerror(errno));
            continue;
        }
        ev_fds[ev_count].fd = fd;
        ev_fds[ev_count].events = POLLIN;
        ev_count++;
    }
    return ev_count;
}

int input_get_event(struct input_event* ev, int dont_wait) { return input_get_event_at(ev, dont_wait, nullptr); }

// Returns the fd the event came from and, if asked, its index in the poll table; -1 comes back
// only with dont_wait. One event is read per call, and the scan starts at entry 0 each time, so
// with several devices ready the lower index is served first.
int input_get_event_at(struct input_event* ev, int dont_wait, int* index) {
    for (;;) {
        const int n = poll(ev_fds, static_cast<nfds_t>(ev_count), dont_wait ? 0 : -1);
        if (n < 0 && errno != EINTR) {
            UI_LOGD("%s: poll failed: %s\n", __func__, strerror(errno));
            if (dont_wait) return -1;
            // Keeps a poll that fails at once from turning this loop into a busy one.
            sleep(1);
            continue;
        }
        for (int i = 0; n > 0 && i < ev_count; i++) {
            const short got = ev_fds[i].revents;
            if (ev_fds[i].fd < 0 || got == 0) continue;
            // Tested before the error bits: a device that hangs up with events still unread is
            // read out first and dropped afterwards.
            if (got & POLLIN) {
                const ssize_t r = read(ev_fds[i].fd, ev, sizeof *ev);
                if (r == static_cast<ssize_t>(sizeof *ev)) {
                    if (index != nullptr) *index = i;
                    return ev_fds[i].fd;
                }
                // Nothing to read after all, or a signal came in between: the device stays in the
                // table.
                if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                if (r > 0) {
                    UI_LOGD("%s: short event of %d bytes from fd %d ignored\n", __func__, static_cast<int>(r),
                            ev_fds[i].fd);
                    continue;
                }
                drop_device(i, r == 0 ? "end of file" : strerror(errno), true);
            } else if (got & POLLNVAL) {
                drop_device(i, "not open", false);
            } else {
                drop_device(i, "error or hang-up", true);
            }
        }
        if (dont_wait) return -1;
    }
}

void touch_handle_event(int fd, struct input_event* ev) {
    // Binding a slot builds its key table from the board configuration, so no slot may be bound
    // before that is there.
    if (!config_loaded.load()) return;  // virtual keys wait for the board configuration
    touch_slot* s = nullptr;
    for (touch_slot& t : slots)
        if (t.fd == fd) s = &t;
    if (s == nullptr) {
        for (touch_slot& t : slots) {
            if (t.fd != -1) continue;
            bind_slot(t, fd);
            s = &t;
            break;
        }
        if (s == nullptr) return;  // every slot belongs to another device
    }
    if (!s->enabled) return;
    if (ev->type == EV_ABS) {
        switch (ev->code) {
            case ABS_MT_SLOT:
                s->cur_slot = ev->value;
                if (s->first_slot == -1) s->first_slot = ev->value;
                break;
            case ABS_MT_TRACKING_ID:
                s->first_slot = 0;
                s->cur_slot = 0;
                s->tracking_id_seen = 1;
                // A repeated id changes nothing. A new id of 0 or more counts a contact in, and -1
                // counts one out.
                if (ev->value != s->last_tracking_id) {
                    s->last_tracking_id = ev->value;
                    s->active += ev->value >= 0 ? 1 : -1;
                }
                break;
            case ABS_MT_POSITION_X:
            case ABS_MT_POSITION_Y: {
                const bool is_x = ev->code == ABS_MT_POSITION_X;
                // With a contact counted in, only the followed slot moves the position. Otherwise
                // the first X and the first Y of a report are taken, and further contacts in the
                // same report are ignored.
                const bool take = s->active != 0 ? s->cur_slot == s->first_slot : !(is_x ? s->x_seen : s->y_seen);
                if (!take) break;
                if (is_x) {
                    s->x = input_scale_abs(ev->value, fb_width(), s->min_x, s->max_x);
                    s->x_seen = 1;
                } else {
                    s->y = input_scale_abs(ev->value, fb_height(), s->min_y, s->max_y);
                    s->y_seen = 1;
                }
                break;
            }
            default:
                break;
        }
    } else if (ev->type == EV_SYN && ev->code == SYN_MT_REPORT) {
        if (!s->start_captured && s->x_seen && s->y_seen) {
            s->start_captured = 1;
            s->start_x = s->x;
            s->start_y = s->y;
        }
        s->mt_report_seen = 1;
    } else if (ev->type == EV_SYN && ev->code == SYN_REPORT) {
        if (!s->start_captured && s->tracking_id_seen) {
            s->start_captured = 1;
            s->start_x = s->x;
            s->start_y = s->y;
        }
        // Two ways a device tells that the finger is up: an SYN_MT_REPORT without any position in
        // the report, or a tracking id of -1 for the followed slot.
        const bool released_a = s->mt_report_seen && !s->x_seen && !s->y_seen;
        const bool released_b = !s->mt_report_seen && s->tracking_id_seen && s->cur_slot == s->first_slot &&
                                s->last_tracking_id == -1;
        if (released_a || released_b) {
            release(*s, ev);
            s->first_slot = 0;
        }
        s->x_seen = s->y_seen = s->mt_report_seen = s->tracking_id_seen = 0;
    }
}

// Fills the key table of slots[slot], whose fd must already be set. Keys from the board's map go
// in first and the program's own behind them, so on overlap release() picks the program's key.
// Returns -1 if the map cannot be read; key_count is then still 0.
int setup_virtual_keys(int slot) {
    touch_slot& s = slots[slot];
    s.key_count = 0;
    const int w = fb_width(), h = fb_height();

    // The program's own keys in the map's record format: buttons, then menu
    // rows. Records cut off at the end of the buffers are beyond the 32 keys kept.
    char row_a[kKeyStrBytes] = "", row_b[kKeyStrBytes] = "";
    // snprintf must not read from the buffer it writes, so the rows so far and the longer string
    // swap buffers each turn. On a screen 1080 wide, row 1 is "0x01:1:540:120:1080:80", which
    // covers the 80 pixels around y 120.
    char *rows = row_a, *next = row_b;
    bool cut = false;
    for (int k = 1; k <= text_tp_rows; k++) {
        const int n = k == 1 ? snprintf(next, kKeyStrBytes, "0x01:%d:%d:%d:%d:%d", k, w / 2, 80 * k + 40, w, 80)
                             : snprintf(next, kKeyStrBytes, "%s:0x01:%d:%d:%d:%d:%d", rows, k, w / 2, 80 * k + 40, w, 80);
        cut = cut || n >= kKeyStrBytes;
        std::swap(rows, next);
    }
    char own[kKeyStrBytes];
    const int n = snprintf(own, sizeof own, "0x01:%d:%d:%d:%d:%d:0x01:%d:%d:%d:%d:%d:0x01:%d:%d:%d:%d:%d:%s",
                           UI_KEY_VIRTUAL_PASS, h / 16, h - h / 16, h / 8, h / 8, UI_KEY_VIRTUAL_FAIL, w - h / 16,
                           h - h / 16, h / 8, h / 8, UI_KEY_VIRTUAL_NEXT, w / 2, h - h / 16, h / 8, h / 8, rows);
    if (cut || n >= static_cast<int>(sizeof own)) UI_LOGD("%s: [Touch] the last menu rows get no virtual key\n", __func__);

    int fields = 0;
    if (config_menu_key.load()) {
        char name[256] = "";
        if (ioctl(s.fd, EVIOCGNAME(sizeof name), name) < 0) {
            UI_LOGD("%s: [Touch] Could not find virtual keys device name[%d][%s][%d]\n", __func__, errno,
                    strerror(errno), __LINE__);
            return -1;
        }
        name[sizeof name - 1] = '\0';
        // The fixed part of the path has 34 characters, so 40 extra bytes leave room for the
        // longest name.
        char path[sizeof name + 40];
        snprintf(path, sizeof path, "/sys/board_properties/virtualkeys.%s", name);
        // A name with a "/" would leave the directory: there is no such map.
        FILE* f = strchr(name, '/') == nullptr ? fopen(device_path(path), "re") : (errno = ENOENT, nullptr);
        if (f == nullptr) {
            UI_LOGD("%s: [Touch] Could not open virtual keys file[%d][%s][%d]\n", __func__, errno, strerror(errno),
                    __LINE__);
            return -1;
        }
        char line[kMapLineBytes];
        for (int lines = 0; lines < kMapLines && fgets(line, sizeof line, f) != nullptr; lines++) {
            if (line[0] == '#') continue;
            // The newline would otherwise stay on the last field, and parse_int would refuse the
            // record.
            line[strcspn(line, "\n")] = '\0';
            parse_virtual_keys(s, line, &fields, path);
        }
        fclose(f);
    }
    parse_virtual_keys(s, own, &fields, "the program's keys");
    s.key_count = fields / 6;
    UI_LOGD("%s: [Touch] %d virtual keys for fd %d\n", __func__, s.key_count, s.fd);
    return 0;
}

void input_handle_event(int fd, struct input_event* ev) {
    // Must be read before touch_handle_event(), which may turn the event into a key. The
    // difference tells an on-screen button from a device key with the same code.
    const bool was_key = ev->type == EV_KEY;
    touch_handle_event(fd, ev);
    const bool from_touch = !was_key && ev->type == EV_KEY;
    const int from_motion = input_motion_key(&rel_sum, ev);
    // Events that neither were keys nor became keys end here, as do key codes outside the range
    // handled.
    if (ev->type != EV_KEY || ev->code >= kKeyCodes) return;
    if (!from_touch && ev->code >= UI_KEY_VIRTUAL_PASS && ev->code <= UI_KEY_VIRTUAL_NEXT) {
        // 105 .. 107 in the queue are the on-screen buttons; a device's key of
        // that code (a headset's KEY_END) must not pass or fail a test.
        input_store_key_state(ev->code, ev->value);
        if (ev->value == 1) UI_LOGD("%s: key %d of fd %d is no on-screen button: not queued\n", __func__, ev->code, fd);
        return;
    }
    input_report_key(ev->code, ev->value, from_motion);
}

// Adds up vertical motion and rewrites the event into one key press once the sum passes 3 either
// way: steps of 2, 1 and 1 reach 4 and give KEY_DOWN, then counting starts again from 0. Returns 1
// only for such a press. Sync events and other relative axes keep the sum; any other event, such
// as a key, clears it.
int input_motion_key(int* sum, struct input_event* ev) {
    if (ev->type == EV_REL && ev->code == REL_Y) {
        *sum += ev->value;
        if (*sum > 3 || *sum < -3) {
            ev->type = EV_KEY;
            ev->code = *sum > 0 ? KEY_DOWN : KEY_UP;
            ev->value = 1;
            *sum = 0;
            return 1;
        }
    } else if (ev->type != EV_SYN && ev->type != EV_REL) {
        *sum = 0;
    }
    return 0;
}

// Multiplies before dividing, in 64 bits, so that neither precision nor large values are lost. On
// a range of 0 to 4095 and a screen of 1080, the value 2048 gives 2211840 / 4095 = 540. An empty
// range gives 0.
int input_scale_abs(int value, int screen, int minimum, int maximum) {
    const int64_t range = static_cast<int64_t>(maximum) - minimum;
    return range != 0 ? static_cast<int>(static_cast<int64_t>(value) * screen / range) : 0;
}

void* input_thread(void*) {
    for (;;) {
        input_event ev;
        // The waiting form returns only with a complete event, so ev is filled in before it is
        // handled.
        const int fd = input_get_event(&ev, 0);
        input_handle_event(fd, &ev);
    }
}

void input_board_config_loaded(int menu_key) {
    // Stored before config_loaded: once the input thread sees that flag set, it also sees the
    // right menu key setting.
    config_menu_key.store(menu_key != 0);
    config_loaded.store(1);
}

// Brings the module back to its state before input_open_all(). No thread may be reading or
// handling events meanwhile, since the tables are not locked.
void input_reset() {
    for (int i = 0; i < ev_count; i++)
        if (ev_fds[i].fd >= 0) close(ev_fds[i].fd);
    ev_count = 0;
    // A freed slot is bound afresh at the next event, which reads the axis ranges and builds the
    // key table again.
    for (touch_slot& s : slots) s.fd = -1;
    rel_sum = 0;
    config_loaded.store(0);
    config_menu_key.store(0);
}
