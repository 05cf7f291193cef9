/*
 * Turns key, touch and raw event commands into Linux input events and writes them to the FIFOs
 * that serve as input device nodes. A command picks a node by its stored description, builds an
 * Events list and passes it to send, which runs deliver through state_update on the node's ".live"
 * value; deliver filters the events, and open_readers and write_frames carry them out.
 * Descriptions are stored under "eventN" and the live state under "eventN.live" of the same model.
 * input_lay_out prepares the defaults, the FIFOs and empty live states for the other commands.
 */
#include "input_cmd.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/device_path.h"
#include "common/owners.h"
#include "common/unique_fd.h"
#include "sim/fb_model.h"
#include "sim/input_model.h"
#include "sim/model.h"

namespace devsim {
namespace {

// The description has one property to a line, the same text that "devsim input add" builds by
// joining its arguments with newlines.
struct DefaultDevice {
    const char* node;
    const char* description;
};

// The touch panel's axes are larger than the screen, so the program has to scale.
// Each has the id and physical path its driver gives it; the panel is a
// direct-touch device (INPUT_PROP_DIRECT).
const DefaultDevice kDevices[] = {
    {"event0", "name sim-keypad\nid 0x19 0x0001 0x0001 0x0100\nphys gpio-keys/input0\nkeys 116 115 114\n"},
    {"event1",
     "name focaltech_ts\nid 0x18 0 0 1\nphys i2c-3/input0\nprops 1\nkeys 330\n"
     "abs 47 0 9\nabs 48 0 255\nabs 53 0 1079\nabs 54 0 1919\nabs 57 0 65535\n"},
    {"event2", "name headset-keyboard\nid 0x19 0x0001 0x0002 0x0100\nphys headset/input0\nkeys 226 107\n"},
    // The sensors, by the names of the board file: the accelerometer's three
    // axes, proximity (ABS_DISTANCE), light (ABS_MISC) and the fingerprint
    // sensor's finger key (KEY_F10).
    {"event3",
     "name tq7710\nid 0x18 0 0 1\nphys i2c-1/input0\n"
     "abs 0 -2000000 2000000\nabs 1 -2000000 2000000\nabs 2 -2000000 2000000\n"},
    {"event4", "name sim-proximity\nid 0x18 0 0 1\nphys i2c-2/input0\nabs 25 0 5\n"},
    {"event5", "name sim-lightsensor\nid 0x18 0 0 1\nphys i2c-2/input1\nabs 40 0 65535\n"},
    {"event6", "name sim-fingerprint\nid 0x1c 0 0 1\nphys spi-1/input0\nkeys 68\n"},
};

// Menu, home and back in the strip below a 720 x 1280 display, in screen pixels.
const char kVirtualKeysPath[] = "/sys/board_properties/virtualkeys.focaltech_ts";
// Each key has six fields: type, key code, centre x, centre y, width and height. Key 139 centred
// on 120,1340 with 200 x 100 covers x 20 to 220 and y 1290 to 1390, which is below the last
// display row.
const char kVirtualKeys[] = "0x01:139:120:1340:200:100:0x01:172:360:1340:200:100:0x01:158:600:1340:200:100\n";

// Creates the file only where there is none: O_EXCL makes an existing one fail with EEXIST, which
// counts as success, so edited contents survive. A short write is a failure.
bool write_new(const char* device_file, const char* text) {
    unique_fd fd(open(device_path(device_file), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.ok()) return errno == EEXIST;
    const size_t len = strlen(text);
    return write(fd.get(), text, len) == static_cast<ssize_t>(len);
}

bool make_fifo(const std::string& node) {
    const std::string dev = std::string(sim::kInputDir) + "/" + node;
    // An entry that exists already counts as made, so the lay-out can run again over the same
    // tree. The mode given is still reduced by the process's umask.
    if (mkfifo(device_path(dev.c_str()), 0666) == 0 || errno == EEXIST) return true;
    fprintf(stderr, "devsim: cannot make %s: %s\n", dev.c_str(), strerror(errno));
    return false;
}

// Nodes that have a description, in number order.
std::vector<std::string> described_nodes() {
    // Sorting by the number puts event10 after event2, where sorting the names alone would put it
    // before. pick_node depends on this order for what "first device" means.
    std::vector<std::pair<int, std::string>> nodes;
    const std::string dir = std::string(device_path("/sim/")) + sim::kInputModel;
    if (unique_dir d{opendir(dir.c_str())}) {
        while (const dirent* e = readdir(d.get())) {
            char* end = nullptr;
            if (strncmp(e->d_name, "event", 5) != 0) continue;
            const long n = strtol(e->d_name + 5, &end, 10);
            // The whole rest of the name must be a number. This passes over "event0.live", which
            // lies in the same directory, and a bare "event", where strtol reads no digits.
            if (end != e->d_name + 5 && *end == '\0') nodes.emplace_back(static_cast<int>(n), e->d_name);
        }
    }
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::string> out;
    for (auto& n : nodes) out.push_back(n.second);
    return out;
}

// Base 0 takes decimal, hexadecimal and octal, so "0x14a" is 330 and "010" is 8. The value is held
// to the range of a 32-bit int even where long is wider, so the callers' casts to int lose
// nothing.
bool parse_int(const std::string& s, long* v) {
    char* end = nullptr;
    errno = 0;
    *v = strtol(s.c_str(), &end, 0);
    return !s.empty() && errno == 0 && *end == '\0' && *v >= -2147483647L - 1 && *v <= 2147483647L;
}

// Takes "--device eventN" off the arguments.
std::string take_option(std::vector<std::string>& args, const char* name) {
    // The loop stops one short of the end, so an option without a value is not matched and stays
    // among the operands. Only the first match is removed, together with its value, and an empty
    // result means that the option was not given.
    for (size_t i = 0; i + 1 < args.size(); i++) {
        if (args[i] != name) continue;
        std::string v = args[i + 1];
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        return v;
    }
    return "";
}

// The node to write to: the one given (a node or a device's name), or the
// first whose description passes `fits`.
template <typename F>
std::string pick_node(const std::string& given, F fits, sim::InputDescription* d, const char* what) {
    // A given device is not tested with `fits`: open_panel therefore checks the panel axes again,
    // and cmd_key sends its key whether or not the device lists it. A node name is tried before a
    // part of a device name, and among several matches the lowest number wins.
    if (!given.empty()) {
        if (sim::input_description(given.c_str(), d)) return given;
        // A device named by (part of) its name: "headset" for "headset-keyboard".
        for (const std::string& n : described_nodes())
            if (sim::input_description(n.c_str(), d) && strstr(d->name, given.c_str()) != nullptr) return n;
        fprintf(stderr, "devsim: no input device %s (devsim input lists them)\n", given.c_str());
        return "";
    }
    // With the default devices, key 114 finds event0 and key 107 finds event2. On success *d is
    // left holding the description of the node returned, which the callers go on to use.
    for (const std::string& n : described_nodes())
        if (sim::input_description(n.c_str(), d) && fits(*d)) return n;
    fprintf(stderr, "devsim: no input device %s (devsim input lists them)\n", what);
    return "";
}

// A flat list in which only the SYN_REPORT entries mark where a frame ends; write_frames splits it
// there again.
struct Events {
    std::vector<sim::InputValue> ev;
    void add(int type, int code, int value) { ev.push_back(sim::InputValue{type, code, value}); }
    void syn() { add(EV_SYN, SYN_REPORT, 0); }
};

// Writes frames of events to a reader, each whole and stamped on the reader's
// clock when it goes, as evdev stamps a frame, in the layout of the reader's
// struct input_event (`event_size`; 0: this build's); a full FIFO (a reader
// that stopped) is waited for.
bool write_frames(int fd, const std::string& what, const std::vector<sim::InputValue>& events, int clock,
                  int event_size) {
    const int size = event_size != 0 ? event_size : static_cast<int>(sizeof(input_event));
    size_t from = 0;
    std::vector<unsigned char> frame;
    for (size_t i = 0; i < events.size(); i++) {
        // A frame ends at a SYN_REPORT or at the end of the list. Five events with SYN_REPORT at
        // index 2 and 4 go out as 0 to 2 and 3 to 4, and an empty list writes nothing and
        // succeeds.
        if (i + 1 != events.size() && !(events[i].type == EV_SYN && events[i].code == SYN_REPORT)) continue;
        timespec now{};
        // The clock is read once for each frame, so all its events carry the same time, and only
        // after the frame before it has gone out.
        clock_gettime(clock, &now);
        frame.assign((i + 1 - from) * static_cast<size_t>(size), 0);
        for (size_t k = from; k <= i; k++) {
            if (!sim::input_event_encode(size, now.tv_sec, now.tv_nsec / 1000, events[k].type, events[k].code,
                                         events[k].value, &frame[(k - from) * static_cast<size_t>(size)])) {
                fprintf(stderr, "devsim: %s: a reader of input events of %d bytes\n", what.c_str(), size);
                return false;
            }
        }
        // The descriptor is non-blocking, so a frame larger than the FIFO's free space may go out
        // in pieces. `done` keeps the place, and the rest must follow before the next frame or the
        // reader would lose the event boundaries.
        for (size_t done = 0; done < frame.size();) {
            const ssize_t n = write(fd, frame.data() + done, frame.size() - done);
            if (n < 0 && errno == EAGAIN) {
                usleep(1000);
                continue;
            }
            if (n <= 0) {
                fprintf(stderr, "devsim: cannot write %s: %s\n", what.c_str(), strerror(errno));
                return false;
            }
            done += static_cast<size_t>(n);
        }
        from = i + 1;
    }
    return true;
}

// The FIFOs that read `node`, by their names below /dev/input: the node and
// every reader's copy of it (see kInputReadersDir); a copy nobody reads any
// more is removed.
std::vector<std::pair<std::string, unique_fd>> open_readers(const std::string& node, bool* failed) {
    std::vector<std::pair<std::string, unique_fd>> readers;
    const std::string dev = std::string(sim::kInputDir) + "/" + node;
    // Opening a FIFO for writing with O_NONBLOCK fails with ENXIO when nobody has it open for
    // reading, where a blocking open would wait. That case is therefore normal here, and the
    // copies are still searched; any other error ends the search.
    unique_fd fd(open(device_path(dev.c_str()), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.ok()) {
        readers.emplace_back(node, std::move(fd));
    } else if (errno != ENXIO) {
        fprintf(stderr, "devsim: %s: %s\n", dev.c_str(), strerror(errno));
        *failed = true;
        return readers;
    }
    const std::string copies = device_path(sim::kInputReadersDir).c_str();
    // The part of kInputReadersDir below kInputDir, with a slash added. The names built from it
    // are compared in deliver with the grab holder and looked up among the live readers, so both
    // sides must use the same form.
    const std::string prefix = std::string(sim::kInputReadersDir).substr(strlen(sim::kInputDir) + 1) + "/";
    if (unique_dir d{opendir(copies.c_str())}) {
        while (const dirent* e = readdir(d.get())) {
            // The dot after the node's name keeps event1 from taking the copies of event10. The
            // index is within the string, because strncmp has already matched that many
            // characters.
            if (strncmp(e->d_name, node.c_str(), node.size()) != 0 || e->d_name[node.size()] != '.') continue;
            const std::string copy = copies + "/" + e->d_name;
            // ENXIO means that the copy has no reader left, and only then is it unlinked; after
            // any other error it stays.
            unique_fd c(open(copy.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            if (c.ok()) readers.emplace_back(prefix + e->d_name, std::move(c));
            else if (errno == ENXIO) unlink(copy.c_str());
        }
    }
    return readers;
}

// What send hands to deliver through the void pointer of state_update. The pointers go in and
// belong to send, which outlives the call; `readers` and `failed` come back out.
struct Delivery {
    const Events* events;
    const std::string* node;
    const sim::InputDescription* d;
    int readers = 0;
    bool failed = false;
};

// Under the lock of the device's live state: the events pass the input
// core's rules, and what comes through goes to every reader that gets it
// (the grabbing one alone while one holds the grab; a revoked one never).
int deliver(std::string* text, void* ctx) {
    auto* x = static_cast<Delivery*>(ctx);
    sim::InputLive live;
    // Text that does not parse is replaced by a fresh state made from the description.
    if (!sim::input_live_parse(*text, *x->d, &live)) sim::input_live_init(*x->d, &live);
    std::vector<sim::InputValue> out;
    // The events are filtered once, before any reader is looked at, so every reader gets the same
    // result and the live state moves on even when nobody reads.
    for (const sim::InputValue& ev : x->events->ev) sim::input_core_event(*x->d, &live, ev, &out);
    // A grab or an entry left by a reader that has ended is dropped before delivery. A stale grab
    // would otherwise keep the events from everyone else.
    if (!live.grab.empty() && !sim::input_reader_alive(live.grab, live.grab_pid)) live.grab.clear();
    std::erase_if(live.readers, [](const sim::InputReader& r) { return !sim::input_reader_alive(r.name, r.pid); });
    const std::string dev = std::string(sim::kInputDir) + "/" + *x->node;
    for (auto& [name, fd] : open_readers(*x->node, &x->failed)) {
        // Counted before the test below, so a reader passed over because of a grab or a revocation
        // still shows send that a program has the device open.
        x->readers++;
        const sim::InputReader* r = sim::input_reader(live, name);
        if ((r != nullptr && r->revoked) || (!live.grab.empty() && live.grab != name)) continue;
        // A FIFO without an entry among the live readers gets the defaults: the realtime clock and
        // this build's event size.
        if (!write_frames(fd.get(), dev, out, r != nullptr ? r->clock : CLOCK_REALTIME, r != nullptr ? r->event_size : 0)) {
            x->failed = true;
            break;
        }
    }
    *text = sim::input_live_format(live);
    // A failed write still returns 0, with the new live state already in *text. The failure
    // travels in x->failed, so send does not mistake it for a state error.
    return 0;
}

// Reports the events of `node` as its driver would: the input core filters
// them and every reader of the node gets what passes.
int send(const std::string& node, const Events& events) {
    sim::InputDescription d;
    if (!sim::input_description(node.c_str(), &d)) {
        fprintf(stderr, "devsim: no input device %s (devsim input lists them)\n", node.c_str());
        return 1;
    }
    Delivery x{&events, &node, &d};
    const std::string key = node + ".live";
    if (sim::state_update(sim::kInputModel, key.c_str(), deliver, &x) != 0) {
        fprintf(stderr, "devsim: the state of %s: %s\n", node.c_str(), strerror(errno));
        return 1;
    }
    // Tested before the reader count: a failed open leaves that count at 0 but has printed its own
    // message already.
    if (x.failed) return 1;
    if (x.readers == 0) {
        fprintf(stderr, "devsim: %s/%s: no program reads it\n", sim::kInputDir, node.c_str());
        return 1;
    }
    return 0;
}

bool is_panel(const sim::InputDescription& d) {
    return sim::input_axis(d, ABS_MT_POSITION_X) != nullptr && sim::input_axis(d, ABS_MT_POSITION_Y) != nullptr;
}

// A screen coordinate in the panel's raw range: the raw value the program scales back to it.
int to_raw(long v, int screen, const sim::InputAxis& a) {
    // The division rounds up so that a program scaling down gets the same pixel. On an axis of 0
    // to 1079 and a 720-pixel screen, x 100 becomes 150, and 150 * 720 / 1079 is 100 again, while
    // 149 would give 99. Nothing is clamped: y 1340 on a 1280-pixel screen becomes 2009 on an axis
    // that ends at 1919, which a touch in the strip below the display relies on.
    const long range = static_cast<long>(a.maximum) - a.minimum;
    return static_cast<int>(a.minimum + (v * range + screen - 1) / screen);
}

// A finger on the panel. A real contact never reports exactly the position its
// slot holds already (it is never still to the raw unit), while the input
// core drops a value that did not change: so a position the slot holds is
// moved by one raw unit, and every touch and step reports both coordinates.
struct Panel {
    std::string node;
    sim::InputDescription d;
    // A private copy that moved() updates as events are built, so each step is compared with the
    // one before it. The stored state changes only in deliver.
    sim::InputLive live;  // the slots' positions before this command
    int w = 0, h = 0;
    bool protocol_a = false;
    int raw_x(int slot, long x) { return moved(slot, ABS_MT_POSITION_X, to_raw(x, w, *sim::input_axis(d, ABS_MT_POSITION_X))); }
    int raw_y(int slot, long y) { return moved(slot, ABS_MT_POSITION_Y, to_raw(y, h, *sim::input_axis(d, ABS_MT_POSITION_Y))); }
    int moved(int slot, int code, int raw) {
        if (protocol_a || slot < 0 || slot >= sim::input_slots(d)) return raw;  // unfiltered: no slots
        // The slot's values are indexed from ABS_MT_TOUCH_MAJOR. `held` is a reference, so the
        // assignment at the end records the position for the next call.
        int& held = live.mt[slot][code - ABS_MT_TOUCH_MAJOR];
        // The step goes up except at the top of the axis: a held 150 asked for again becomes 151,
        // but a held 1079 on an axis that ends there becomes 1078.
        if (raw == held) raw += raw < sim::input_axis(d, code)->maximum ? 1 : -1;
        return held = raw;
    }
};

// Takes its options out of args, so the callers must count their operands only afterwards. It
// prints the reason for each failure itself, and the callers just return 1.
bool open_panel(std::vector<std::string>& args, Panel* p) {
    const std::string given = take_option(args, "--device");
    const std::string proto = take_option(args, "--protocol");
    if (!proto.empty() && proto != "a" && proto != "b") {
        fprintf(stderr, "devsim: --protocol is a or b\n");
        return false;
    }
    p->protocol_a = proto == "a";
    p->node = pick_node(given, is_panel, &p->d, "with a multi-touch panel's axes");
    if (p->node.empty()) return false;
    if (!is_panel(p->d)) {
        fprintf(stderr, "devsim: %s has no multi-touch position axes\n", p->node.c_str());
        return false;
    }
    sim::FbMode m;
    const char* why = "";
    if (!sim::fb_mode(&m, &why)) {
        fprintf(stderr, "devsim: the screen's mode: %s\n", why);
        return false;
    }
    p->w = m.xres;
    p->h = m.yres;
    sim::input_live(p->node.c_str(), p->d, &p->live);
    return true;
}

// The caller must have checked that args holds from + n entries and that out has room for n.
// Entries of out beyond n keep their values, which is how a default STEPS survives.
bool numbers(const std::vector<std::string>& args, size_t from, size_t n, long* out) {
    for (size_t i = 0; i < n; i++) {
        if (parse_int(args[from + i], &out[i])) continue;
        fprintf(stderr, "devsim: not an integer: %s\n", args[from + i].c_str());
        return false;
    }
    return true;
}

// The counter is kept in the model's state, so contacts of separate commands get different ids.
// The mask wraps it to 0..65535, the range of the default panel's axis 57, and keeps it clear of
// -1, which ends a contact.
int next_tracking_id() { return static_cast<int>(sim::state_add(sim::kInputModel, "tracking_id", 1) & 0xffff); }

// One finger: down at the first point, through the others, up at the last.
void finger(Panel& p, const std::vector<std::pair<long, long>>& path, Events* e) {
    const bool has_btn = sim::input_has_key(p.d, BTN_TOUCH);
    for (size_t i = 0; i < path.size(); i++) {
        // In protocol B a new tracking id opens the contact and -1 closes it. Two points give
        // three frames: id, X, Y and BTN_TOUCH 1; then X and Y; then id -1 and BTN_TOUCH 0.
        if (!p.protocol_a && i == 0) e->add(EV_ABS, ABS_MT_TRACKING_ID, next_tracking_id());
        // No ABS_MT_SLOT is sent, so the contact falls in the slot that the device was left on.
        // The positions must be compared with that slot's, hence live.slot.
        e->add(EV_ABS, ABS_MT_POSITION_X, p.raw_x(p.live.slot, path[i].first));
        e->add(EV_ABS, ABS_MT_POSITION_Y, p.raw_y(p.live.slot, path[i].second));
        if (p.protocol_a) e->add(EV_SYN, SYN_MT_REPORT, 0);
        if (i == 0 && has_btn) e->add(EV_KEY, BTN_TOUCH, 1);
        e->syn();
    }
    if (!p.protocol_a) e->add(EV_ABS, ABS_MT_TRACKING_ID, -1);
    if (has_btn) e->add(EV_KEY, BTN_TOUCH, 0);
    // In protocol A a contact has no id, and a lift is a frame whose SYN_MT_REPORT has no position
    // before it.
    if (p.protocol_a) e->add(EV_SYN, SYN_MT_REPORT, 0);
    e->syn();
}

// Gives steps + 1 points with both ends included, and steps must be at least 1. Multiplying before
// dividing makes the path end exactly on the target: 0 to 10 in 4 steps gives 0, 2, 5, 7, 10.
std::vector<std::pair<long, long>> line(long x1, long y1, long x2, long y2, long steps) {
    std::vector<std::pair<long, long>> path;
    for (long i = 0; i <= steps; i++) path.emplace_back(x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps);
    return path;
}

int cmd_key(std::vector<std::string> args) {
    const std::string given = take_option(args, "--device");
    long code;
    if (args.size() != 1 || !parse_int(args[0], &code) || code < 0 || code > KEY_MAX) {
        fprintf(stderr, "usage: devsim key [--device eventN|NAME] CODE (0..%d)\n", KEY_MAX);
        return 2;
    }
    sim::InputDescription d;
    const std::string what = "with key " + std::to_string(code);
    const std::string node = pick_node(
        given, [&](const sim::InputDescription& x) { return sim::input_has_key(x, static_cast<int>(code)); }, &d,
        what.c_str());
    if (node.empty()) return 1;
    Events e;
    e.add(EV_KEY, static_cast<int>(code), 1);
    // Ends the press as a frame of its own, so the release follows in a second frame with its own
    // time.
    e.syn();
    e.add(EV_KEY, static_cast<int>(code), 0);
    e.syn();
    return send(node, e);
}

int cmd_touch(std::vector<std::string> args, bool swipe) {
    Panel p;
    if (!open_panel(args, &p)) return 1;
    // The fifth entry is the default for STEPS. It stays when the argument is left out, and it
    // lets "touch", which has no STEPS, pass the range check below.
    long v[5] = {0, 0, 0, 0, 10};
    const size_t n = args.size();
    if (swipe ? (n != 4 && n != 5) : n != 2) {
        fprintf(stderr, swipe ? "usage: devsim swipe [--device eventN] [--protocol a|b] X1 Y1 X2 Y2 [STEPS]\n"
                              : "usage: devsim touch [--device eventN] [--protocol a|b] X Y\n");
        return 2;
    }
    if (!numbers(args, 0, n, v)) return 2;
    if (v[4] < 1 || v[4] > 1000) {
        fprintf(stderr, "devsim: STEPS is 1..1000\n");
        return 2;
    }
    Events e;
    // A touch is a path of one step from the point to itself. Its two points are equal, and in
    // protocol B Panel::moved shifts the second by one raw unit so that it is not dropped as
    // unchanged.
    finger(p, swipe ? line(v[0], v[1], v[2], v[3], v[4]) : line(v[0], v[1], v[0], v[1], 1), &e);
    return send(p.node, e);
}

// Two fingers, protocol B: down in slots 0 and 1, optionally moving, both lifted.
int cmd_multitouch(std::vector<std::string> args) {
    Panel p;
    if (!open_panel(args, &p)) return 1;
    long v[9] = {0, 0, 0, 0, 0, 0, 0, 0, 10};
    const size_t n = args.size();
    if (n != 4 && n != 8 && n != 9) {
        fprintf(stderr, "usage: devsim multitouch [--device eventN] X1 Y1 X2 Y2 [TO_X1 TO_Y1 TO_X2 TO_Y2 [STEPS]]\n");
        return 2;
    }
    if (!numbers(args, 0, n, v)) return 2;
    // With only starting points given, the targets are set to the same places and steps becomes 0.
    // The loop then runs once for the touch-down, and the step formulas, which would divide by
    // zero, are not used.
    if (n == 4) std::copy(v, v + 4, v + 4);
    if (v[8] < 1 || v[8] > 1000) {
        fprintf(stderr, "devsim: STEPS is 1..1000\n");
        return 2;
    }
    const long steps = n == 4 ? 0 : v[8];
    const bool has_btn = sim::input_has_key(p.d, BTN_TOUCH);
    Events e;
    for (long i = 0; i <= steps; i++) {
        for (int f = 0; f < 2; f++) {
            // Finger f starts at v[2f], v[2f + 1] and ends at v[4 + 2f], v[5 + 2f], so finger 1
            // goes from v[2], v[3] to v[6], v[7].
            const long x = steps == 0 ? v[2 * f] : v[2 * f] + (v[4 + 2 * f] - v[2 * f]) * i / steps;
            const long y = steps == 0 ? v[2 * f + 1] : v[2 * f + 1] + (v[5 + 2 * f] - v[2 * f + 1]) * i / steps;
            // In protocol B the values that follow belong to the slot selected last, so the slot
            // must come before the finger's id and position.
            e.add(EV_ABS, ABS_MT_SLOT, f);
            if (i == 0) e.add(EV_ABS, ABS_MT_TRACKING_ID, next_tracking_id());
            e.add(EV_ABS, ABS_MT_POSITION_X, p.raw_x(f, x));
            e.add(EV_ABS, ABS_MT_POSITION_Y, p.raw_y(f, y));
        }
        // BTN_TOUCH stands for the panel as a whole: one press after both fingers are down and one
        // release after both are lifted.
        if (i == 0 && has_btn) e.add(EV_KEY, BTN_TOUCH, 1);
        e.syn();
    }
    // Lifting slot 1 before slot 0 leaves slot 0 selected, and that is the slot a later single
    // touch will use.
    for (int f = 1; f >= 0; f--) {
        e.add(EV_ABS, ABS_MT_SLOT, f);
        e.add(EV_ABS, ABS_MT_TRACKING_ID, -1);
    }
    if (has_btn) e.add(EV_KEY, BTN_TOUCH, 0);
    e.syn();
    return send(p.node, e);
}

struct Name {
    const char* name;
    int value;
};
const Name kNames[] = {
    {"EV_SYN", EV_SYN},           {"EV_KEY", EV_KEY},
    {"EV_REL", EV_REL},           {"EV_ABS", EV_ABS},
    {"SYN_REPORT", SYN_REPORT},   {"SYN_MT_REPORT", SYN_MT_REPORT},
    {"REL_X", REL_X},             {"REL_Y", REL_Y},
    {"BTN_TOUCH", BTN_TOUCH},     {"ABS_MT_SLOT", ABS_MT_SLOT},
    {"ABS_MT_TRACKING_ID", ABS_MT_TRACKING_ID}, {"ABS_MT_POSITION_X", ABS_MT_POSITION_X},
    {"ABS_MT_POSITION_Y", ABS_MT_POSITION_Y},   {"ABS_MT_TOUCH_MAJOR", ABS_MT_TOUCH_MAJOR},
};

// Names match exactly and are not tied to their place in the triple, so EV_KEY given as a value is
// simply 1. Anything outside kNames must be a number.
bool event_field(const std::string& s, long* v) {
    for (const Name& n : kNames)
        if (s == n.name) return (*v = n.value), true;
    return parse_int(s, v);
}

// Raw events: TYPE CODE VALUE triples, names or numbers; sent as given.
int cmd_events(std::vector<std::string> args) {
    // One argument for the device and then whole triples: 4, 7, 10 and so on.
    if (args.size() < 4 || (args.size() - 1) % 3 != 0) {
        fprintf(stderr, "usage: devsim events eventN|NAME TYPE CODE VALUE [TYPE CODE VALUE...]\n");
        return 2;
    }
    sim::InputDescription d;
    const std::string node = pick_node(args[0], [](const sim::InputDescription&) { return true; }, &d, "");
    if (node.empty()) return 1;
    Events e;
    // All triples are checked before send is called, so a mistake in the last one sends nothing.
    // No SYN_REPORT is added; the caller has to give it.
    for (size_t i = 1; i < args.size(); i += 3) {
        long t, c, v;
        for (size_t k = 0; k < 3; k++) {
            if (!event_field(args[i + k], k == 0 ? &t : k == 1 ? &c : &v)) {
                fprintf(stderr, "devsim: not an event type, code or value: %s\n", args[i + k].c_str());
                return 2;
            }
        }
        // struct input_event holds type and code in 16 bits each, so larger numbers would be cut.
        // The value may use the full range of int.
        if (t < 0 || t > 0xffff || c < 0 || c > 0xffff) {
            fprintf(stderr, "devsim: type and code are 0..65535\n");
            return 2;
        }
        e.add(static_cast<int>(t), static_cast<int>(c), static_cast<int>(v));
    }
    return send(node, e);
}

// "devsim input": the devices; "devsim input add LINE...": a new node.
int cmd_input(std::vector<std::string> args) {
    if (args.empty()) {
        for (const std::string& n : described_nodes()) {
            std::string text;
            sim::state_get(sim::kInputModel, n.c_str(), &text);
            // Joins the lines of the description so that each device takes one line of output.
            for (char& c : text)
                if (c == '\n') c = ';';
            printf("%-8s %s\n", n.c_str(), text.c_str());
        }
        return 0;
    }
    if (args[0] != "add" || args.size() < 2) {
        fprintf(stderr, "usage: devsim input [add 'name NAME' ['id BUS VENDOR PRODUCT VERSION'] ['phys PATH'] ['uniq ID']\n"
                        "                    ['props P...'] ['keys C...'] ['abs CODE MIN MAX [FUZZ FLAT RES]'...] ['rels C...']\n"
                        "                    ['sws C...'] ['leds C...'] ['rep [DELAY PERIOD]']]\n");
        return 2;
    }
    std::string text;
    for (size_t i = 1; i < args.size(); i++) text += args[i] + "\n";
    sim::InputDescription d;
    char bad[64];
    if (!sim::input_parse(text.c_str(), &d, bad) || d.name[0] == '\0') {
        fprintf(stderr, "devsim: not a device description: %s\n", d.name[0] == '\0' ? "no name" : bad);
        return 2;
    }
    int n = 0;
    // One above the highest number in use, not the first gap: with event0 and event2 present the
    // new node is event3. With no nodes at all it is event0.
    for (const std::string& node : described_nodes()) n = std::max(n, atoi(node.c_str() + 5) + 1);
    const std::string node = "event" + std::to_string(n);
    if (!sim::state_set(sim::kInputModel, node.c_str(), text) || !make_fifo(node)) return 1;
    printf("%s/%s\n", sim::kInputDir, node.c_str());
    return 0;
}

}  // namespace

void input_usage() {
    fprintf(stderr,
            "       devsim key [--root DIR] [--device eventN|NAME] CODE\n"
            "           press and release a key (on the first device that has it, or the\n"
            "           device whose name holds NAME: --device headset)\n"
            "       devsim touch [--root DIR] [--device eventN] [--protocol a|b] X Y\n"
            "           touch the screen at X Y (screen pixels) and lift\n"
            "       devsim swipe [--root DIR] [--device eventN] [--protocol a|b] X1 Y1 X2 Y2 [STEPS]\n"
            "           one finger down at X1 Y1, moved in STEPS (10) to X2 Y2, lifted\n"
            "       devsim multitouch [--root DIR] [--device eventN] X1 Y1 X2 Y2 [TO_X1 TO_Y1 TO_X2 TO_Y2 [STEPS]]\n"
            "           two fingers (slots 0 and 1), optionally moved, lifted\n"
            "       devsim events [--root DIR] eventN|NAME TYPE CODE VALUE...\n"
            "           send raw events (numbers or names such as EV_KEY, SYN_REPORT)\n"
            "       devsim input [--root DIR] [add 'name NAME' ['id BUS VENDOR PRODUCT VERSION'] ['phys PATH'] ['uniq ID']\n"
            "                    ['props P...'] ['keys C...'] ['abs CODE MIN MAX [FUZZ FLAT RES]'...] ['rels C...']\n"
            "                    ['sws C...'] ['leds C...'] ['rep [DELAY PERIOD]']]\n"
            "           list the input devices, or add one (a program sees it from its next start)\n");
}

int input_lay_out() {
    bool ok = true;
    if (described_nodes().empty()) {
        // The call stands before `&& ok`, so one failure does not keep the remaining devices from
        // being written. The defaults are stored only when no node is described, which leaves a
        // changed set of devices alone.
        for (const DefaultDevice& d : kDevices) ok = sim::state_set(sim::kInputModel, d.node, d.description) && ok;
        ok = write_new(kVirtualKeysPath, kVirtualKeys) && ok;
    }
    // A phone starts with every key up, no contact and nobody's grab.
    for (const std::string& n : described_nodes())
        ok = make_fifo(n) && sim::state_set(sim::kInputModel, (n + ".live").c_str(), "") && ok;
    return ok ? 0 : -1;
}

// Returns -1 for a word that is no input command, which the caller can tell from the results 0, 1
// and 2 of the commands themselves.
int input_command(const std::string& cmd, std::vector<std::string> args) {
    if (cmd == "key") return cmd_key(args);
    if (cmd == "touch") return cmd_touch(args, false);
    if (cmd == "swipe") return cmd_touch(args, true);
    if (cmd == "multitouch") return cmd_multitouch(args);
    if (cmd == "events") return cmd_events(args);
    if (cmd == "input") return cmd_input(args);
    return -1;
}

}  // namespace devsim
