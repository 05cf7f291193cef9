// A touch panel as the toolkit meets it, over arbitrary input: the device's
// description (name and axes, answered by the simulator's input model), the
// panel's virtual-key map "/sys/board_properties/virtualkeys.<name>" and a
// stream of events. The input holds the description, a zero byte, the map, a
// zero byte, a flag byte (bit 0: the board declares a "Menu" key) and the
// events, 8 bytes each (type, code, value).
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fuzzsupport/fuzz_root.h"
#include "input_internal.h"
#include "toolkit/fb.h"
#include "toolkit/input.h"
#include "toolkit/ui.h"

namespace {

const char kNode[] = "/dev/input/event1";

// The next part of the input up to a zero byte (or its end).
std::string next_part(const uint8_t*& p, const uint8_t* end) {
    const uint8_t* stop = static_cast<const uint8_t*>(memchr(p, 0, static_cast<size_t>(end - p)));
    if (stop == nullptr) stop = end;
    std::string part(reinterpret_cast<const char*>(p), static_cast<size_t>(stop - p));
    p = stop < end ? stop + 1 : end;
    return part;
}

}  // namespace

// A small simulated screen, so touches scale to it and land on its keys.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::make_device_root("fuzz_toolkit_touch",
                                  {"/sim/fb", "/sim/input", "/dev/graphics", "/dev/input", "/sys/board_properties"});
    fuzzsupport::write_file("/sim/fb/xres", "240", 3);
    fuzzsupport::write_file("/sim/fb/yres", "320", 3);
    fuzzsupport::write_file("/sim/fb/bits_per_pixel", "32", 2);
    fuzzsupport::write_file("/dev/graphics/fb0", "", 0);
    fuzzsupport::write_file(kNode, "", 0);
    if (fb_init() != 0) abort();
    text_tp_rows = 3;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    const std::string description = next_part(p, end);
    const std::string map = next_part(p, end);
    const int flags = p < end ? *p++ : 0;
    if (end - p > 8 * 256) return 0;

    fuzzsupport::write_file("/sim/input/event1", description.data(), description.size());
    const int fd = open(fuzzsupport::at(kNode).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) abort();
    // The map under the name the device gives (a name the file system cannot
    // hold has no map).
    char name[256] = "";
    if (ioctl(fd, EVIOCGNAME(sizeof name), name) > 0 && memchr(name, '/', strnlen(name, sizeof name)) == nullptr) {
        name[sizeof name - 1] = '\0';
        const std::string path = fuzzsupport::at("/sys/board_properties/virtualkeys.") + name;
        if (FILE* f = fopen(path.c_str(), "we")) {
            fwrite(map.data(), 1, map.size(), f);
            fclose(f);
        }
    }

    input_reset();
    ui_flush_keys();
    input_board_config_loaded(flags & 1);
    for (; end - p >= 8; p += 8) {
        input_event ev{};
        memcpy(&ev.type, p, 2);
        memcpy(&ev.code, p + 2, 2);
        memcpy(&ev.value, p + 4, 4);
        input_handle_event(fd, &ev);
    }
    // Only key codes of the key-state range reach the queue.
    const timespec past = {1, 0};
    for (int k; (k = ui_wait_key(&past)) != UI_KEY_TIMEOUT;)
        if (k < 0 || k >= 768) abort();
    input_reset();
    close(fd);
    return 0;
}
