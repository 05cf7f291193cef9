/*
 * Imitates Linux evdev devices in user space: it filters events as the kernel's input core does
 * and answers a program's evdev ioctls. Each device has a description text, parsed into
 * InputDescription, and a live state kept as text under the node's name plus ".live", parsed into
 * InputLive. Events enter through input_core_event, are judged against both, wait in live.pending
 * and leave as a whole frame at SYN_REPORT. Queries in input_ioctl work on a parsed snapshot;
 * requests that change something go through update_live to change_live, which parses, edits and
 * rewrites the text within one state_update. Readers are known by their FIFO's name and their pid
 * together.
 */
#include "sim/input_model.h"

#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/model.h"

namespace sim {
namespace {

// Reads the integers of `s` into `out` (at most `max`); false on anything else.
bool parse_ints(const char* s, int* out, int max, int* count) {
    *count = 0;
    // Stops at the first bad item, with *count and `out` holding what was read before it, so
    // callers must use them only after true. An empty string is a valid list of zero numbers.
    for (;;) {
        while (*s == ' ' || *s == '\t') s++;
        if (*s == '\0') return true;
        char* end = nullptr;
        // strtol sets errno only on failure, so an old ERANGE left here would condemn a good
        // number.
        errno = 0;
        // Base 0 takes decimal, 0x hex and leading-zero octal: "0x10 7" gives 16 and 7.
        const long v = strtol(s, &end, 0);
        // The range check matters where long has 64 bits: strtol accepts 3000000000 there, which
        // the cast to int would mangle. One number more than `max` fails the whole line instead of
        // being dropped.
        if (end == s || errno != 0 || v < -2147483647L - 1 || v > 2147483647L || *count == max) return false;
        // A number must end at a blank or the end of the text, so "12abc" is refused and not read
        // as 12.
        if (*end != '\0' && *end != ' ' && *end != '\t') return false;
        out[(*count)++] = static_cast<int>(v);
        s = end;
    }
}

// Bit n sits in byte n / 8 at position n % 8: code 330 becomes bit 2 of byte 41. Codes outside the
// buffer are dropped without a word.
void set_bit(unsigned char* bits, size_t len, int n) {
    if (n >= 0 && static_cast<size_t>(n) / 8 < len) bits[n / 8] = static_cast<unsigned char>(bits[n / 8] | 1 << (n % 8));
}

// A list line ("keys 1 2 3"): appended to `list` of capacity `max`, codes 0..`top`.
bool list_line(const char* s, int* list, int* count, int max, int top) {
    int n = 0;
    // Parsing writes straight behind the entries already there, within the room left. On failure
    // *count stays as it was, so the stray values are outside the list.
    if (!parse_ints(s, list + *count, max - *count, &n)) return false;
    for (int i = 0; i < n; i++)
        if (list[*count + i] < 0 || list[*count + i] > top) return false;
    *count += n;
    return true;
}

// Refuses a text that would not fit with its terminating NUL, so a name is never cut short
// silently.
bool text_line(const char* s, char* out, size_t len) {
    if (strlen(s) >= len) return false;
    snprintf(out, len, "%s", s);
    return true;
}

bool has(const int* list, int count, int code) { return std::find(list, list + count, code) != list + count; }
bool has(const std::vector<int>& list, int code) { return std::find(list.begin(), list.end(), code) != list.end(); }

// Flips `code` in a state list (the kernel's __change_bit).
void toggle(std::vector<int>* list, int code) {
    // Removes only the first match, so the list must hold a code at most once; the `has` check
    // that disposition makes before each call keeps it so for events.
    auto it = std::find(list->begin(), list->end(), code);
    if (it != list->end()) list->erase(it);
    else list->push_back(code);
}

// The contact axes are stored per slot, at index code - ABS_MT_TOUCH_MAJOR. ABS_MT_SLOT lies just
// below this range and is not one of them.
bool is_mt_value(int code) { return code >= ABS_MT_TOUCH_MAJOR && code <= ABS_MT_TOOL_Y; }

// The input core's smoothing of a noisy axis (input_defuzz_abs_event).
int defuzz(int value, int old, int fuzz) {
    // With fuzz 8 and old 100: 97 to 103 return 100; 106 is within 8 and gives (300 + 106) / 4 =
    // 101; 110 is within 16 and gives (100 + 110) / 2 = 105; 120 passes unchanged. The tests must
    // run from the narrowest band outward, since each wider band contains the one before.
    if (fuzz != 0) {
        if (value > old - fuzz / 2 && value < old + fuzz / 2) return old;
        if (value > old - fuzz && value < old + fuzz) return (old * 3 + value) / 4;
        if (value > old - fuzz * 2 && value < old + fuzz * 2) return (old + value) / 2;
    }
    return value;
}

// Limits recorded in the live state win over the description's; an axis known to neither reads as
// all zeros. `code` indexes the arrays directly and must be within 0 to ABS_MAX.
InputAxis axis_info(const InputDescription& d, const InputLive& live, int code) {
    if (live.abs_set[code]) return live.absinfo[code];
    const InputAxis* a = input_axis(d, code);
    return a != nullptr ? *a : InputAxis{code, 0, 0, 0, 0, 0};
}

// A type counts as supported once the description lists a code for it; EV_SYN needs none. EV_MSC,
// EV_SND and EV_FF are refused here, so disposition drops their events.
bool ev_supported(const InputDescription& d, int type) {
    switch (type) {
        case EV_SYN: return true;
        case EV_KEY: return d.key_count > 0;
        case EV_REL: return d.rel_count > 0;
        case EV_ABS: return d.abs_count > 0;
        case EV_SW: return d.sw_count > 0;
        case EV_LED: return d.led_count > 0;
        case EV_REP: return d.rep;
        default: return false;
    }
}

// Bit flags that disposition combines: kPass queues the event, kSlot queues the current slot
// before it, and kFlush ends the frame.
enum Disposition { kIgnore = 0, kPass = 1, kFlush = 2, kSlot = 4 };

// input_handle_abs_event: contact values go to the current slot, a slot
// change is reported only with the first value that changes in the new slot.
int abs_event(const InputDescription& d, InputLive* live, int code, int* value) {
    const int slots = input_slots(d);
    if (code == ABS_MT_SLOT) {
        // Only live->slot moves here; abs[ABS_MT_SLOT] still holds the slot last reported. A
        // number outside the device's slots is ignored, which keeps live->slot a valid index into
        // mt.
        if (slots > 0 && *value >= 0 && *value < slots) live->slot = *value;
        return kIgnore;
    }
    int* old = nullptr;
    bool new_slot = false;
    if (!is_mt_value(code)) {
        old = &live->abs[code];
    } else if (slots > 0) {
        old = &live->mt[live->slot][code - ABS_MT_TOUCH_MAJOR];
        // The two differ from the moment a slot is selected until a value in it changes. After
        // slot 1 and then X 50, the first changed value yields SLOT 1 followed by X 50.
        new_slot = live->slot != live->abs[ABS_MT_SLOT];
    }  // contacts without slots (protocol A) pass unfiltered
    if (old != nullptr) {
        *value = defuzz(*value, *old, axis_info(d, *live, code).fuzz);
        // Compared after smoothing, so jitter that defuzz pulls back to the old value is dropped
        // as well. Leaving here keeps the slot change unreported, for the next value that does
        // change.
        if (*old == *value) return kIgnore;
        *old = *value;
    }
    if (new_slot) {
        live->abs[ABS_MT_SLOT] = live->slot;
        return kPass | kSlot;
    }
    return kPass;
}

// input_get_disposition.
int disposition(const InputDescription& d, InputLive* live, int type, int code, int* value) {
    // Returns Disposition flags and updates the live state on the way; *value may come back
    // smoothed. Each event must therefore pass through here exactly once.
    if (!ev_supported(d, type)) return kIgnore;
    switch (type) {
        case EV_SYN:
            // SYN_REPORT is both queued and flushing, so it becomes the last event of its own
            // frame.
            return code == SYN_REPORT ? kPass | kFlush : code == SYN_MT_REPORT || code == SYN_CONFIG ? kPass : kIgnore;
        case EV_KEY:
            if (!has(d.keys, d.key_count, code)) return kIgnore;
            if (*value == 2) return kPass;  // auto-repeat keeps the state
            // A press of a key already down, or a release of one already up, changes nothing and
            // is dropped. Past this check the state is known to differ, which is why a plain
            // toggle is enough.
            if (has(live->keys, code) == (*value != 0)) return kIgnore;
            toggle(&live->keys, code);
            return kPass;
        case EV_SW:
        case EV_LED: {
            const bool sw = type == EV_SW;
            if (!(sw ? has(d.sws, d.sw_count, code) : has(d.leds, d.led_count, code))) return kIgnore;
            std::vector<int>* state = sw ? &live->sws : &live->leds;
            if (has(*state, code) == (*value != 0)) return kIgnore;
            toggle(state, code);
            return kPass;
        }
        case EV_ABS:
            return code >= 0 && code <= ABS_MAX && input_axis(d, code) != nullptr ? abs_event(d, live, code, value) : kIgnore;
        case EV_REL:
            // A relative movement of zero is no movement and is not reported.
            return has(d.rels, d.rel_count, code) && *value != 0 ? kPass : kIgnore;
        case EV_REP:
            if (code > REP_MAX || *value < 0 || live->rep[code] == *value) return kIgnore;
            live->rep[code] = *value;
            return kPass;
        default:
            return kIgnore;
    }
}

// The name of the FIFO `fd` reads below DIR/dev/input/ ("event1", ".readers/event1.4711.1").
bool reader_of_fd(int fd, std::string* reader) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    // readlink does not terminate its result; the one byte held back from its size leaves room for
    // this NUL.
    target[n] = '\0';
    const std::string t = target, dir = std::string(kInputDir) + "/";
    // Searching for the directory anywhere in the path, from the end, makes the result independent
    // of the device root in front of it.
    const size_t at = t.rfind(dir);
    if (at == std::string::npos) return false;
    *reader = t.substr(at + dir.size());
    return true;
}

// Copies `n` bytes of `bits` (or as many as the caller's `len` takes) and
// returns the count, as the kernel's bits_to_user does for a bitmap of `maxbit`.
int bits_out(void* arg, int len, const unsigned char* bits, int maxbit) {
    // Whole longs are copied, as the kernel does. For KEY_MAX (767) that is 12 longs of 8 bytes or
    // 24 of 4, 96 bytes either way, which is just the size of the `bits` buffer in input_ioctl.
    const int longs = (maxbit + static_cast<int>(sizeof(long)) * 8 - 1) / (static_cast<int>(sizeof(long)) * 8);
    const int n = std::min(len, longs * static_cast<int>(sizeof(long)));
    memcpy(arg, bits, static_cast<size_t>(n));
    return n;
}

// A property the device lacks answers ENOENT, which differs from one that is present but empty.
// The count includes the NUL; a caller's buffer that is too short gets the first `len` bytes
// without one.
int str_out(void* arg, int len, const char* s, bool present) {
    if (!present) {
        errno = ENOENT;
        return -1;
    }
    const int n = std::min(len, static_cast<int>(strlen(s)) + 1);
    memcpy(arg, s, static_cast<size_t>(n));
    return n;
}

// The bitmap of capability `ev` (0: the event types), as EVIOCGBIT answers it.
int capability_bits(const InputDescription& d, int ev, unsigned char* bits, size_t len) {
    // Fills the bitmap and returns the type's highest code, from which bits_out derives the
    // length. A type the device lacks still answers with an empty bitmap; -1 is for types that
    // have no bitmap, EV_REP among them.
    switch (ev) {
        case 0:
            for (int t = 0; t <= EV_MAX; t++)
                if (ev_supported(d, t)) set_bit(bits, len, t);
            return EV_MAX;
        case EV_KEY:
            for (int i = 0; i < d.key_count; i++) set_bit(bits, len, d.keys[i]);
            return KEY_MAX;
        case EV_REL:
            for (int i = 0; i < d.rel_count; i++) set_bit(bits, len, d.rels[i]);
            return REL_MAX;
        case EV_ABS:
            for (int i = 0; i < d.abs_count; i++) set_bit(bits, len, d.abs[i].code);
            return ABS_MAX;
        case EV_SW:
            for (int i = 0; i < d.sw_count; i++) set_bit(bits, len, d.sws[i]);
            return SW_MAX;
        case EV_LED:
            for (int i = 0; i < d.led_count; i++) set_bit(bits, len, d.leds[i]);
            return LED_MAX;
        case EV_MSC: return MSC_MAX;
        case EV_SND: return SND_MAX;
        case EV_FF: return FF_MAX;
        default: return -1;
    }
}

int fail(int e) {
    errno = e;
    return -1;
}

// The request of input_reader_opened: no evdev request has the number 0.
constexpr unsigned long kReaderOpened = 0;

// Carries one request through state_update's untyped context pointer. `result` is the ioctl's
// answer, kept apart from the callback's return value. The pointers are borrowed and need to last
// only for that call.
struct LiveUpdate {
    const InputDescription* d;
    const std::string* reader;
    unsigned long request;
    const void* arg;
    int size;
    int result;
};

// The requests that change the device or this reader's state, under the state's lock.
int change_live(std::string* text, void* ctx) {
    auto* u = static_cast<LiveUpdate*>(ctx);
    InputLive live;
    // A missing or empty state is a device nobody has touched yet, so it starts from the
    // description's defaults.
    if (!input_live_parse(*text, *u->d, &live)) input_live_init(*u->d, &live);
    const std::string& me = *u->reader;
    const int pid = static_cast<int>(getpid());
    // This code runs in the reader: its records are those of this build.
    constexpr int kOwnSize = static_cast<int>(sizeof(input_event));
    u->result = 0;
    // This reader's entry, made fresh when an earlier reader of the FIFO left one.
    auto entry = [&]() -> InputReader& {
        // An entry with this name but another pid is a leftover: it is overwritten whole, so its
        // revocation and clock do not pass to the new reader.
        for (InputReader& r : live.readers)
            if (r.name == me) return r.pid == pid ? r : (r = InputReader{me, pid, CLOCK_REALTIME, false, kOwnSize});
        live.readers.push_back(InputReader{me, pid, CLOCK_REALTIME, false, kOwnSize});
        return live.readers.back();
    };
    if (u->request == kReaderOpened) {
        // entry() keeps an entry with the same name and pid, so a process that opens the node
        // again would inherit its old clock or revocation. Erasing first gives every open a clean
        // start.
        std::erase_if(live.readers, [&](const InputReader& r) { return r.name == me; });
        entry();
    } else if (u->request == EVIOCGRAB) {
        // A holder that died or closed its FIFO cannot release the grab itself, so it is dropped
        // here before anyone is refused because of it.
        if (!live.grab.empty() && !input_reader_alive(live.grab, live.grab_pid)) live.grab.clear();
        if (u->arg != nullptr) {
            // The comma stores the answer in u->result and returns 0 from the callback, before the
            // text is rewritten. The current holder also gets EBUSY when it grabs a second time.
            if (!live.grab.empty()) return u->result = fail(EBUSY), 0;
            live.grab = me;
            live.grab_pid = pid;
        } else {
            // Only the holder may release, with both name and pid matching; releasing a grab that
            // nobody holds is EINVAL too.
            if (live.grab != me || live.grab_pid != pid) return u->result = fail(EINVAL), 0;
            live.grab.clear();
        }
    } else if (u->request == EVIOCREVOKE) {
        // A revoked reader must not go on shutting out the others, so its grab goes as well.
        if (live.grab == me && live.grab_pid == pid) live.grab.clear();
        entry().revoked = true;
    } else if (u->request == EVIOCSCLOCKID) {
        int id;
        memcpy(&id, u->arg, sizeof id);
        if (id != CLOCK_REALTIME && id != CLOCK_MONOTONIC && id != CLOCK_BOOTTIME) return u->result = fail(EINVAL), 0;
        entry().clock = id;
    } else if (u->request == EVIOCSREP) {
        int v[2];
        memcpy(v, u->arg, sizeof v);
        std::vector<InputValue> out;  // reported with the device's next frame
        // With no SYN_REPORT sent, `out` stays empty: live.rep changes at once, while the two
        // events wait in live.pending and are saved with the state. An unchanged or negative value
        // is dropped by disposition.
        input_core_event(*u->d, &live, InputValue{EV_REP, REP_DELAY, v[0]}, &out);
        input_core_event(*u->d, &live, InputValue{EV_REP, REP_PERIOD, v[1]}, &out);
    } else {  // EVIOCSABS
        const int code = static_cast<int>(_IOC_NR(u->request) - _IOC_NR(EVIOCSABS(0)));
        input_absinfo ai{};
        memcpy(&ai, u->arg, static_cast<size_t>(std::min(u->size, static_cast<int>(sizeof ai))));
        if (u->size < static_cast<int>(sizeof ai)) ai.resolution = 0;
        live.abs_set[code] = true;
        live.absinfo[code] = InputAxis{code, ai.minimum, ai.maximum, ai.fuzz, ai.flat, ai.resolution};
        if (!is_mt_value(code)) live.abs[code] = ai.value;
    }
    *text = input_live_format(live);
    return 0;
}

// Returns the request's own answer, or -1 when the state could not be updated.
int update_live(const char* node, const InputDescription& d, const std::string& reader, unsigned long request,
                const void* arg, int size) {
    LiveUpdate u{&d, &reader, request, arg, size, 0};
    const std::string key = std::string(node) + ".live";
    if (state_update(kInputModel, key.c_str(), change_live, &u) != 0) return -1;
    return u.result;
}

}  // namespace

// Reads one item a line, in any order. The first line that is unknown, malformed or too long ends
// it with false and its first 63 characters in `bad`, which must have room for 64 bytes; `d` is
// then only partly filled.
bool input_parse(const char* text, InputDescription* d, char* bad) {
    memset(d, 0, sizeof *d);
    d->bus = BUS_VIRTUAL;
    d->version = 1;
    for (const char* line = text; *line != '\0';) {
        const char* nl = strchr(line, '\n');
        const size_t len = nl != nullptr ? static_cast<size_t>(nl - line) : strlen(line);
        char buf[256];
        // Lines of 256 characters or more are refused even when they are comments: the empty
        // branch below leaves `ok` false for them.
        const bool fits = len < sizeof buf;
        snprintf(buf, sizeof buf, "%.*s", static_cast<int>(fits ? len : sizeof buf - 1), line);
        // The cursor moves on before the line is looked at; a last line without a newline advances
        // only by its length, onto the NUL.
        line += len + (nl != nullptr ? 1 : 0);
        bool ok = fits;
        int v[6], n = 0;
        if (!ok || buf[0] == '\0' || buf[0] == '#') {
        } else if (strncmp(buf, "name ", 5) == 0) {
            ok = text_line(buf + 5, d->name, sizeof d->name);
        } else if (strncmp(buf, "phys ", 5) == 0) {
            // The flag records that the line was given, which lets str_out tell an empty value
            // from a missing one.
            ok = d->has_phys = text_line(buf + 5, d->phys, sizeof d->phys);
        } else if (strncmp(buf, "uniq ", 5) == 0) {
            ok = d->has_uniq = text_line(buf + 5, d->uniq, sizeof d->uniq);
        } else if (strncmp(buf, "id ", 3) == 0) {
            ok = parse_ints(buf + 3, v, 4, &n) && n == 4;
            // The fields of input_id are 16 bits wide, so a larger number would be cut when
            // EVIOCGID copies it.
            for (int i = 0; ok && i < 4; i++) ok = v[i] >= 0 && v[i] <= 0xffff;
            if (ok) d->bus = v[0], d->vendor = v[1], d->product = v[2], d->version = v[3];
        } else if (strncmp(buf, "keys ", 5) == 0) {
            // The number passed here is the most that list_line may store in the array, so it must
            // not exceed the array's size; the same holds for the lists below.
            ok = list_line(buf + 5, d->keys, &d->key_count, 64, KEY_MAX);
        } else if (strncmp(buf, "rels ", 5) == 0) {
            ok = list_line(buf + 5, d->rels, &d->rel_count, 8, REL_MAX);
        } else if (strncmp(buf, "sws ", 4) == 0) {
            ok = list_line(buf + 4, d->sws, &d->sw_count, 16, SW_MAX);
        } else if (strncmp(buf, "leds ", 5) == 0) {
            ok = list_line(buf + 5, d->leds, &d->led_count, 16, LED_MAX);
        } else if (strncmp(buf, "props ", 6) == 0) {
            ok = list_line(buf + 6, d->props, &d->prop_count, 8, INPUT_PROP_MAX);
        } else if (strcmp(buf, "rep") == 0 || strncmp(buf, "rep ", 4) == 0) {
            // "rep" alone takes the defaults and "rep 500 50" sets both; "rep 500" is refused, as
            // a delay without a period says too little.
            ok = parse_ints(buf + 3, v, 2, &n) && (n == 0 || (n == 2 && v[0] >= 0 && v[1] >= 0));
            d->rep = ok;
            d->rep_delay = n == 2 ? v[0] : 250;  // the input core's defaults
            d->rep_period = n == 2 ? v[1] : 33;
        } else if (strncmp(buf, "abs ", 4) == 0) {
            // Code, minimum and maximum are required; fuzz, flat and resolution default to 0. "abs
            // 53 0 1079" describes axis 53 running from 0 to 1079. A second line for the same axis
            // is refused, since input_axis would only ever find the first.
            ok = parse_ints(buf + 4, v, 6, &n) && n >= 3 && d->abs_count < 16 && v[0] >= 0 && v[0] <= ABS_MAX &&
                 input_axis(*d, v[0]) == nullptr;
            if (ok) d->abs[d->abs_count++] = {v[0], v[1], v[2], n > 3 ? v[3] : 0, n > 4 ? v[4] : 0, n > 5 ? v[5] : 0};
        } else {
            ok = false;
        }
        if (!ok) {
            snprintf(bad, 64, "%.63s", buf);
            return false;
        }
    }
    return true;
}

// False covers both a node without a description and a description that does not parse; the
// offending line is not passed on.
bool input_description(const char* node, InputDescription* d) {
    std::string text;
    char bad[64];
    return state_get(kInputModel, node, &text) && input_parse(text.c_str(), d, bad);
}

// The result points into `d` and is valid only as long as `d` is. Null means the device does not
// have the axis.
const InputAxis* input_axis(const InputDescription& d, int code) {
    for (int i = 0; i < d.abs_count; i++)
        if (d.abs[i].code == code) return &d.abs[i];
    return nullptr;
}

bool input_has_key(const InputDescription& d, int code) { return has(d.keys, d.key_count, code); }

// Slots count from 0, so a maximum of 9 means 10 slots. 0 means a device without slots. The upper
// clamp keeps every slot index inside the mt array.
int input_slots(const InputDescription& d) {
    const InputAxis* a = input_axis(d, ABS_MT_SLOT);
    return a == nullptr ? 0 : std::clamp(a->maximum + 1, 0, kInputMaxSlots);
}

void input_live_init(const InputDescription& d, InputLive* live) {
    *live = InputLive{};  // values zero, no key down, slot 0
    // 0 is a valid tracking id, so an empty slot needs -1 to be told from one holding contact 0.
    for (auto& s : live->mt) s[ABS_MT_TRACKING_ID - ABS_MT_TOUCH_MAJOR] = -1;  // no contact in any slot
    live->rep[REP_DELAY] = d.rep ? d.rep_delay : 0;
    live->rep[REP_PERIOD] = d.rep ? d.rep_period : 0;
    live->grab_pid = 0;
}

// One item a line: "keys C...", "sws C...", "leds C...", "abs CODE VALUE",
// "absinfo CODE MIN MAX FUZZ FLAT RES", "slot N", "mt SLOT CODE VALUE",
// "rep DELAY PERIOD", "pending TYPE CODE VALUE", "grab READER PID",
// "reader READER PID CLOCK REVOKED EVENT_SIZE".
bool input_live_parse(const std::string& text, const InputDescription& d, InputLive* live) {
    // Starting from the fresh state is what allows input_live_format to leave out values that
    // equal it.
    input_live_init(d, live);
    if (text.empty()) return false;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(start, nl - start);
        start = nl + 1;
        const size_t sp = line.find(' ');
        const std::string word = line.substr(0, sp), rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        int v[6], n = 0;
        char name[PATH_MAX];
        if (word == "grab" || word == "reader") {
            int x[4] = {0, 0, 0, 0};
            // A reader line without its last number is still accepted, with an event size of 0.
            // The name ends at the first blank, so it cannot contain one; the width 4095 leaves
            // room for the NUL in `name`.
            const int got = sscanf(rest.c_str(), "%4095s %d %d %d %d", name, &x[0], &x[1], &x[2], &x[3]);
            if (word == "grab" && got == 2) live->grab = name, live->grab_pid = x[0];
            if (word == "reader" && got >= 4) live->readers.push_back(InputReader{name, x[0], x[1], x[2] != 0, x[3]});
            continue;
        }
        if (word == "keys" || word == "sws" || word == "leds") {
            std::vector<int>* list = word == "keys" ? &live->keys : word == "sws" ? &live->sws : &live->leds;
            int codes[KEY_CNT];
            // assign replaces the list, unlike the description's lines, which add up. A list that
            // does not parse leaves the previous one.
            if (parse_ints(rest.c_str(), codes, KEY_CNT, &n)) list->assign(codes, codes + n);
            continue;
        }
        // Damaged or unknown lines are skipped rather than failing the whole state; what they
        // would have set keeps its default.
        if (!parse_ints(rest.c_str(), v, 6, &n)) continue;
        if (word == "abs" && n == 2 && v[0] >= 0 && v[0] <= ABS_MAX) {
            live->abs[v[0]] = v[1];
        } else if (word == "absinfo" && n == 6 && v[0] >= 0 && v[0] <= ABS_MAX) {
            live->abs_set[v[0]] = true;
            live->absinfo[v[0]] = InputAxis{v[0], v[1], v[2], v[3], v[4], v[5]};
        } else if (word == "slot" && n == 1 && v[0] >= 0 && v[0] < kInputMaxSlots) {
            live->slot = v[0];
        } else if (word == "mt" && n == 3 && v[0] >= 0 && v[0] < kInputMaxSlots && is_mt_value(v[1])) {
            live->mt[v[0]][v[1] - ABS_MT_TOUCH_MAJOR] = v[2];
        } else if (word == "rep" && n == 2) {
            live->rep[0] = v[0], live->rep[1] = v[1];
        } else if (word == "pending" && n == 3) {
            live->pending.push_back(InputValue{v[0], v[1], v[2]});
        }
    }
    return true;
}

// The counterpart of input_live_parse: it writes what differs from a fresh state. The slot and rep
// lines are written in any case, so the text is never empty, which the parser would take for no
// state.
std::string input_live_format(const InputLive& live) {
    std::string out;
    auto list = [&](const char* word, const std::vector<int>& codes) {
        if (codes.empty()) return;
        out += word;
        for (int c : codes) out += " " + std::to_string(c);
        out += "\n";
    };
    list("keys", live.keys);
    list("sws", live.sws);
    list("leds", live.leds);
    char line[128];
    for (int c = 0; c <= ABS_MAX; c++) {
        if (live.abs[c] != 0) out += "abs " + std::to_string(c) + " " + std::to_string(live.abs[c]) + "\n";
        // Tested apart from the value above, since an axis resting at 0 may still have its own
        // limits.
        if (!live.abs_set[c]) continue;
        const InputAxis& a = live.absinfo[c];
        snprintf(line, sizeof line, "absinfo %d %d %d %d %d %d\n", c, a.minimum, a.maximum, a.fuzz, a.flat, a.resolution);
        out += line;
    }
    out += "slot " + std::to_string(live.slot) + "\n";
    for (int s = 0; s < kInputMaxSlots; s++) {
        for (int i = 0; i < kInputMtCodes; i++) {
            // The default differs by code: tracking id 0 in slot 0 is a contact and is written as
            // "mt 0 57 0", while -1 is left out. A pressure of 0 is the default and is left out.
            const int code = ABS_MT_TOUCH_MAJOR + i, fresh = code == ABS_MT_TRACKING_ID ? -1 : 0;
            if (live.mt[s][i] == fresh) continue;
            snprintf(line, sizeof line, "mt %d %d %d\n", s, code, live.mt[s][i]);
            out += line;
        }
    }
    out += "rep " + std::to_string(live.rep[0]) + " " + std::to_string(live.rep[1]) + "\n";
    for (const InputValue& p : live.pending) {
        snprintf(line, sizeof line, "pending %d %d %d\n", p.type, p.code, p.value);
        out += line;
    }
    if (!live.grab.empty()) out += "grab " + live.grab + " " + std::to_string(live.grab_pid) + "\n";
    for (const InputReader& r : live.readers) {
        // Only the numbers go through the fixed buffer; the name is appended as a string because
        // it may be longer than that.
        snprintf(line, sizeof line, " %d %d %d %d\n", r.pid, r.clock, r.revoked ? 1 : 0, r.event_size);
        out += "reader " + r.name + line;
    }
    return out;
}

void input_live(const char* node, const InputDescription& d, InputLive* live) {
    std::string text;
    const std::string key = std::string(node) + ".live";
    // input_live_parse may return false, so the fallback covers both a missing and an empty text;
    // the caller gets a usable state in every case.
    if (!state_get(kInputModel, key.c_str(), &text) || !input_live_parse(text, d, live)) input_live_init(d, live);
}

// Events that pass are held in live->pending, which is part of the saved state, so a frame may be
// built over several calls. `out` is only appended to, and only by whole frames.
void input_core_event(const InputDescription& d, InputLive* live, const InputValue& ev, std::vector<InputValue>* out) {
    int value = ev.value;
    const int disp = disposition(d, live, ev.type, ev.code, &value);
    if (disp & kPass) {
        // The slot must precede the value it belongs to, or a reader would assign the value to the
        // slot reported before.
        if (disp & kSlot) live->pending.push_back(InputValue{EV_ABS, ABS_MT_SLOT, live->slot});
        live->pending.push_back(InputValue{ev.type, ev.code, value});
    }
    if (disp & kFlush) {
        // A frame holding nothing but its SYN_REPORT is no frame.
        if (live->pending.size() >= 2) out->insert(out->end(), live->pending.begin(), live->pending.end());
        live->pending.clear();
    }
}

bool input_reader_alive(const std::string& name, int pid) {
    // kill with pid 0 or a negative pid addresses whole groups of processes and would say nothing
    // about one reader.
    if (name.empty() || pid <= 0) return false;
    // Signal 0 only tests for existence; EPERM means that the process exists but belongs to
    // another user.
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    const char* root = getenv("DEVICE_ROOT");
    const std::string fifo = std::string(root != nullptr ? root : "") + kInputDir + "/" + name;
    // The pid alone is not enough, as a process may close the FIFO and live on. O_NONBLOCK also
    // keeps the open from waiting for a reader.
    const int fd = open_file(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO: nobody reads it any more
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Writes an input_event in the layout of the reader, whose word size may differ from this
// process's: two 4-byte words and 8 bytes more make 16, two 8-byte words make 24. `out` must have
// room for that; an unknown size writes nothing and returns false.
bool input_event_encode(int size, long long sec, long long usec, int type, int code, int value, unsigned char* out) {
    // struct timeval of the reader's longs, then type, code and value.
    auto encode = [&](auto word) {
        using Word = decltype(word);
        // With 32-bit words the seconds keep only their low 32 bits.
        const Word s = static_cast<Word>(sec), u = static_cast<Word>(usec);
        const uint16_t t = static_cast<uint16_t>(type), c = static_cast<uint16_t>(code);
        const int32_t v = value;
        memcpy(out, &s, sizeof s);
        memcpy(out + sizeof s, &u, sizeof u);
        memcpy(out + 2 * sizeof s, &t, sizeof t);
        memcpy(out + 2 * sizeof s + 2, &c, sizeof c);
        memcpy(out + 2 * sizeof s + 4, &v, sizeof v);
        return true;
    };
    if (size == kInputEventSize32) return encode(uint32_t{});
    if (size == kInputEventSize64) return encode(int64_t{});
    return false;
}

// Registers the calling process as a fresh reader of the FIFO behind `fd`. It does nothing when
// `fd` is not below the input directory or the node has no description.
void input_reader_opened(int fd) {
    std::string reader;
    if (!reader_of_fd(fd, &reader)) return;
    // A copy ".readers/event1.4711.1" reads node "event1".
    std::string node = reader;
    const std::string copies = std::string(kInputReadersDir).substr(strlen(kInputDir) + 1) + "/";
    // Takes the text between the directory prefix and the next dot, so the node is "event1".
    // `reader` keeps the full name, since the entry must identify this copy and not the node.
    if (node.rfind(copies, 0) == 0) node = node.substr(copies.size(), node.find('.', copies.size()) - copies.size());
    InputDescription d;
    if (!input_description(node.c_str(), &d)) return;
    update_live(node.c_str(), d, reader, kReaderOpened, nullptr, 0);
}

// The result points into live.readers and is lost as soon as that vector changes.
const InputReader* input_reader(const InputLive& live, const std::string& name) {
    for (const InputReader& r : live.readers)
        if (r.name == name) return &r;
    return nullptr;
}

// The requests of the kernel's evdev (evdev_do_ioctl), with its sizes, partial
// copies and error codes.
int input_ioctl(const Call& call, unsigned long request, void* arg) {
    InputDescription d;
    const char* node = strrchr(call.device, '/') + 1;
    std::string reader;
    // The node comes from the opened path but the reader from the descriptor, since several
    // readers of one node have FIFOs of their own.
    if (!input_description(node, &d) || !reader_of_fd(call.fd, &reader)) return fail(ENODEV);
    InputLive live;
    input_live(node, d, &live);
    // The pid must match too: a revoked entry left by an earlier process does not lock out its
    // successor.
    if (const InputReader* r = input_reader(live, reader); r != nullptr && r->revoked && r->pid == getpid())
        return fail(ENODEV);
    const int size = static_cast<int>(_IOC_SIZE(request));

    // The requests that take a number rather than a record.
    if (request == EVIOCGRAB) return update_live(node, d, reader, request, arg, 0);
    if (request == EVIOCREVOKE) return arg != nullptr ? fail(EINVAL) : update_live(node, d, reader, request, arg, 0);
    if (request == EVIOCRMFF) return fail(ENOSYS);  // no force feedback
    if (arg == nullptr) return fail(EFAULT);

    // These numbers include a fixed record size and are matched exactly.
    switch (request) {
        case EVIOCGVERSION: *static_cast<int*>(arg) = EV_VERSION; return 0;
        case EVIOCGID: {
            const input_id id{static_cast<__u16>(d.bus), static_cast<__u16>(d.vendor), static_cast<__u16>(d.product),
                              static_cast<__u16>(d.version)};
            memcpy(arg, &id, sizeof id);
            return 0;
        }
        case EVIOCGREP:
            if (!d.rep) return fail(ENOSYS);
            memcpy(arg, live.rep, sizeof live.rep);
            return 0;
        case EVIOCSREP: return d.rep ? update_live(node, d, reader, request, arg, 0) : fail(ENOSYS);
        case EVIOCGEFFECTS: *static_cast<int*>(arg) = 0; return 0;
        case EVIOCSCLOCKID: return update_live(node, d, reader, request, arg, 0);
        default: break;
    }

    unsigned char bits[KEY_MAX / 8 + 1] = {};
    // The caller's buffer length is part of the request number. With it masked out, EVIOCGNAME(32)
    // and EVIOCGNAME(256) reach the same case, while `size` still limits the copy.
    switch (request & ~(static_cast<unsigned long>(_IOC_SIZEMASK) << _IOC_SIZESHIFT)) {
        case EVIOCGPROP(0):
            for (int i = 0; i < d.prop_count; i++) set_bit(bits, sizeof bits, d.props[i]);
            return bits_out(arg, size, bits, INPUT_PROP_MAX);
        case EVIOCGMTSLOTS(0): {
            int code;
            memcpy(&code, arg, sizeof code);
            const int slots = input_slots(d);
            if (slots == 0 || !is_mt_value(code)) return fail(EINVAL);
            // The buffer starts with the code asked for, followed by one value per slot: 44 bytes
            // leave room for (44 - 4) / 4 = 10 slots. Slots beyond the room are left out, and room
            // beyond the slots is not touched.
            const int room = (size - static_cast<int>(sizeof(__u32))) / static_cast<int>(sizeof(__s32));
            for (int i = 0; i < slots && i < room; i++)
                memcpy(static_cast<char*>(arg) + sizeof(__u32) + i * sizeof(__s32), &live.mt[i][code - ABS_MT_TOUCH_MAJOR],
                       sizeof(__s32));
            return 0;
        }
        case EVIOCGKEY(0):
            for (int c : live.keys) set_bit(bits, sizeof bits, c);
            return bits_out(arg, size, bits, KEY_MAX);
        case EVIOCGLED(0):
            for (int c : live.leds) set_bit(bits, sizeof bits, c);
            return bits_out(arg, size, bits, LED_MAX);
        // No sound state is kept, so the bitmap is all zeros.
        case EVIOCGSND(0): return bits_out(arg, size, bits, SND_MAX);
        case EVIOCGSW(0):
            for (int c : live.sws) set_bit(bits, sizeof bits, c);
            return bits_out(arg, size, bits, SW_MAX);
        case EVIOCGNAME(0): return str_out(arg, size, d.name, true);
        case EVIOCGPHYS(0): return str_out(arg, size, d.phys, d.has_phys);
        case EVIOCGUNIQ(0): return str_out(arg, size, d.uniq, d.has_uniq);
        // The label is masked like the switch value; with its size left in, it could never match.
        case EVIOCSFF & ~(static_cast<unsigned long>(_IOC_SIZEMASK) << _IOC_SIZESHIFT): return fail(ENOSYS);
        default: break;
    }

    if (_IOC_TYPE(request) != 'E') return fail(EINVAL);
    const unsigned nr = _IOC_NR(request);
    // The low five bits carry the event type: number 0x23 is 0x20 plus 3, which asks for the
    // EV_ABS bitmap.
    if (_IOC_DIR(request) == _IOC_READ && (nr & ~static_cast<unsigned>(EV_MAX)) == _IOC_NR(EVIOCGBIT(0, 0))) {
        const int maxbit = capability_bits(d, static_cast<int>(nr & EV_MAX), bits, sizeof bits);
        return maxbit < 0 ? fail(EINVAL) : bits_out(arg, size, bits, maxbit);
    }
    const bool abs_request = (nr & ~static_cast<unsigned>(ABS_MAX)) == _IOC_NR(EVIOCGABS(0));
    if (abs_request && _IOC_DIR(request) == _IOC_READ) {
        if (d.abs_count == 0) return fail(EINVAL);  // no axes, no axis information at all
        const int code = static_cast<int>(nr & ABS_MAX);
        const InputAxis a = axis_info(d, live, code);
        // Contact values exist once per slot, so a single value would be ambiguous and reads 0;
        // EVIOCGMTSLOTS gives them. An axis the device lacks answers all zeros as long as it has
        // some other axis.
        const input_absinfo ai{is_mt_value(code) ? 0 : live.abs[code], a.minimum, a.maximum, a.fuzz, a.flat, a.resolution};
        // A caller built with a shorter record gets only the leading fields it has room for.
        memcpy(arg, &ai, static_cast<size_t>(std::min(size, static_cast<int>(sizeof ai))));
        return 0;
    }
    if (abs_request && _IOC_DIR(request) == _IOC_WRITE) {
        if (d.abs_count == 0 || static_cast<int>(nr & ABS_MAX) == ABS_MT_SLOT) return fail(EINVAL);
        return update_live(node, d, reader, request, arg, size);
    }
    return fail(EINVAL);
}

}  // namespace sim
