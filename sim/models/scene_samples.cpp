// The accelerometers' sample stream (see sim/scene_samples.h).
#include "sim/scene_samples.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/unique_fd.h"
#include "sim/model.h"

namespace sim {

// Each call gives the line at byte offset `sample_pos` of the samples file and moves the offset
// on, so the stream continues across processes.
bool scene_next_sample(const char* model, int32_t xyz[3]) {
    const char* root = getenv("DEVICE_ROOT");
    const std::string samples = std::string(root ? root : "") + "/sim/" + model + "/samples";
    unique_fd fd(open_file(samples.c_str(), O_RDONLY));
    if (!fd.ok()) {  // no scene: lying flat, face up
        xyz[0] = 0;
        xyz[1] = 0;
        xyz[2] = 1024;
        return true;
    }
    struct stat st;
    const long pos = state_get_long(model, "sample_pos", 0);
    char buf[128];
    ssize_t n = fstat(fd.get(), &st) == 0 ? pread(fd.get(), buf, sizeof buf - 1, pos) : -1;
    fd.reset();
    if (n <= 0) {
        errno = EIO;
        return false;
    }
    buf[n] = '\0';
    char* nl = strchr(buf, '\n');
    // Counts the newline, so the next read starts on the next line: "0 0 1024" takes 9 bytes,
    // moving 0 to 9.
    const long len = nl ? nl - buf + 1 : n;
    if (nl) *nl = '\0';
    long x, y, z;
    char extra;
    // The final %c catches anything after the third number; exactly 3 means three numbers and
    // nothing else but blanks.
    if (sscanf(buf, "%ld %ld %ld %c", &x, &y, &z, &extra) != 3) {
        errno = EIO;
        return false;
    }
    xyz[0] = static_cast<int32_t>(x);
    xyz[1] = static_cast<int32_t>(y);
    xyz[2] = static_cast<int32_t>(z);

    std::string at_end;
    // The offset stays on the last line, which then repeats without end. With `at_end` set to
    // "fail" it moves past it, and the next call reads nothing and gives EIO.
    const bool last = pos + len >= st.st_size;
    if (!last || (state_get(model, "at_end", &at_end) && at_end == "fail"))
        state_set(model, "sample_pos", std::to_string(pos + len));
    return true;
}

}  // namespace sim
