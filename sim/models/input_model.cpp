#include "sim/input_model.h"

#include <linux/input.h>
#include <string.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "sim/model.h"

namespace sim {
namespace {

// Reads the integers of `s` into `out` (at most `max`); false on anything else.
bool parse_ints(const char* s, int* out, int max, int* count) {
    *count = 0;
    for (;;) {
        while (*s == ' ' || *s == '\t') s++;
        if (*s == '\0') return true;
        char* end = nullptr;
        errno = 0;
        const long v = strtol(s, &end, 0);
        if (end == s || errno != 0 || v < -2147483647L - 1 || v > 2147483647L || *count == max) return false;
        if (*end != '\0' && *end != ' ' && *end != '\t') return false;
        out[(*count)++] = static_cast<int>(v);
        s = end;
    }
}

void set_bit(unsigned char* bits, int len, int n) {
    if (n >= 0 && n / 8 < len) bits[n / 8] = static_cast<unsigned char>(bits[n / 8] | 1 << (n % 8));
}

}  // namespace

bool input_parse(const char* text, InputDescription* d, char* bad) {
    memset(d, 0, sizeof *d);
    for (const char* line = text; *line != '\0';) {
        const char* nl = strchr(line, '\n');
        const size_t len = nl != nullptr ? static_cast<size_t>(nl - line) : strlen(line);
        char buf[256];
        const bool fits = len < sizeof buf;
        snprintf(buf, sizeof buf, "%.*s", static_cast<int>(fits ? len : sizeof buf - 1), line);
        line += len + (nl != nullptr ? 1 : 0);
        bool ok = fits;
        int v[3], n = 0;
        if (!ok || buf[0] == '\0' || buf[0] == '#') {
        } else if (strncmp(buf, "name ", 5) == 0) {
            ok = strlen(buf + 5) < sizeof d->name;
            if (ok) snprintf(d->name, sizeof d->name, "%s", buf + 5);
        } else if (strncmp(buf, "keys ", 5) == 0) {
            ok = parse_ints(buf + 5, d->keys + d->key_count, 64 - d->key_count, &n);
            d->key_count += n;
        } else if (strncmp(buf, "rels ", 5) == 0) {
            ok = parse_ints(buf + 5, d->rels + d->rel_count, 8 - d->rel_count, &n);
            d->rel_count += n;
        } else if (strncmp(buf, "abs ", 4) == 0) {
            ok = parse_ints(buf + 4, v, 3, &n) && n == 3 && d->abs_count < 16 && v[0] >= 0 && v[0] <= ABS_MAX;
            if (ok) d->abs[d->abs_count++] = {v[0], v[1], v[2]};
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

bool input_description(const char* node, InputDescription* d) {
    std::string text;
    char bad[64];
    return state_get(kInputModel, node, &text) && input_parse(text.c_str(), d, bad);
}

const InputAxis* input_axis(const InputDescription& d, int code) {
    for (int i = 0; i < d.abs_count; i++)
        if (d.abs[i].code == code) return &d.abs[i];
    return nullptr;
}

bool input_has_key(const InputDescription& d, int code) {
    for (int i = 0; i < d.key_count; i++)
        if (d.keys[i] == code) return true;
    return false;
}

int input_ioctl(const Call& call, unsigned long request, void* arg) {
    InputDescription d;
    const char* node = strrchr(call.device, '/') + 1;
    if (_IOC_TYPE(request) != 'E' || !input_description(node, &d)) {
        errno = ENOTTY;
        return -1;
    }
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    const unsigned nr = _IOC_NR(request);
    const int len = static_cast<int>(_IOC_SIZE(request));
    if (request == EVIOCGVERSION) {
        *static_cast<int*>(arg) = EV_VERSION;
        return 0;
    }
    if (request == EVIOCGID) {
        auto* id = static_cast<input_id*>(arg);
        *id = input_id{BUS_VIRTUAL, 0, 0, 1};
        return 0;
    }
    if (_IOC_DIR(request) == _IOC_READ && nr == _IOC_NR(EVIOCGNAME(0))) {
        const int n = std::min(len, static_cast<int>(strlen(d.name)) + 1);
        memcpy(arg, d.name, static_cast<size_t>(n));
        return n;
    }
    if (_IOC_DIR(request) == _IOC_READ && nr >= _IOC_NR(EVIOCGBIT(0, 0)) && nr < _IOC_NR(EVIOCGBIT(EV_MAX + 1, 0))) {
        const int ev = static_cast<int>(nr - _IOC_NR(EVIOCGBIT(0, 0)));
        unsigned char bits[KEY_MAX / 8 + 1] = {};
        const int size = ev == 0 ? EV_MAX / 8 + 1 : ev == EV_KEY ? KEY_MAX / 8 + 1 : ev == EV_ABS ? ABS_MAX / 8 + 1
                       : ev == EV_REL ? REL_MAX / 8 + 1 : 0;
        if (ev == 0) {
            set_bit(bits, size, EV_SYN);
            if (d.key_count > 0) set_bit(bits, size, EV_KEY);
            if (d.abs_count > 0) set_bit(bits, size, EV_ABS);
            if (d.rel_count > 0) set_bit(bits, size, EV_REL);
        }
        for (int i = 0; ev == EV_KEY && i < d.key_count; i++) set_bit(bits, size, d.keys[i]);
        for (int i = 0; ev == EV_ABS && i < d.abs_count; i++) set_bit(bits, size, d.abs[i].code);
        for (int i = 0; ev == EV_REL && i < d.rel_count; i++) set_bit(bits, size, d.rels[i]);
        const int n = std::min(len, size);
        memcpy(arg, bits, static_cast<size_t>(n));
        return n;
    }
    if (request >= EVIOCGABS(0) && request <= EVIOCGABS(ABS_MAX) && _IOC_NR(request) >= _IOC_NR(EVIOCGABS(0))) {
        const InputAxis* a = input_axis(d, static_cast<int>(_IOC_NR(request) - _IOC_NR(EVIOCGABS(0))));
        if (a == nullptr) {
            errno = EINVAL;
            return -1;
        }
        *static_cast<input_absinfo*>(arg) = input_absinfo{0, a->minimum, a->maximum, 0, 0, 0};
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

}  // namespace sim
