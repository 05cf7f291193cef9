// sim_audio: the audio service of the simulated phone, the reader of the
// audio control pipe (see sim/audio.h for what it records and keeps).
//
// It holds the FIFO open for reading and writing, so it never sees an end of
// file between writers. Its mode, set from outside in the state value "mode",
// is watched with inotify: "held" stops reading, "stalled" fills the pipe with
// zero bytes (which the protocol skips as padding), "stopped" closes it.
#include <android/log.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "audio_protocol.h"
#include "common/device_path.h"
#include "common/file_util.h"
#include "common/io.h"
#include "common/unique_fd.h"
#include "node_history.h"
#include "sim/audio.h"
#include "sim/model.h"

namespace simaudio {
namespace {

const char kTag[] = "sim_audio";
#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

enum Mode { kRunning, kHeld, kStalled, kStopped };

struct Service {
    State state;
    long long tone_at = 0;  // bytes of the capture tone written since the record started
    unique_fd pipe;
    Mode mode = kStopped;
};

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void save(const State& s) {
    sim::state_set(kModel, kPlayback, s.playback);
    sim::state_set(kModel, kLoop, s.loop);
    sim::state_set(kModel, kFm, format_fm(s.fm));
    sim::state_set(kModel, kRecord, format_record(s));
}

void record(long long ms, const std::string& text) {
    const std::string path = std::string(device_path("/sim/")) + kModel + "/" + kCommands;
    const std::string line = std::to_string(ms) + " " + simnodes::shown_value(text) + "\n";
    unique_fd fd(sim::open_file(path.c_str(), O_WRONLY | O_APPEND | O_CREAT));
    if (!fd.ok() || !write_all(fd.get(), line.data(), line.size())) LOGE("cannot record in %s: %s", path.c_str(), strerror(errno));
}

void capture(Service& svc, const Effect& e) {
    if (!e.capture_restart && e.capture_bytes == 0) return;
    const device_path_buf path = device_path(kCaptureFile);
    make_parent_dirs(path);
    const int flags = O_WRONLY | O_CREAT | (e.capture_restart ? O_TRUNC : O_APPEND);
    unique_fd fd(sim::open_file(path, flags));
    if (e.capture_restart) svc.tone_at = 0;
    const std::string bytes = tone_bytes(svc.tone_at, e.capture_bytes);
    if (!fd.ok() || !write_all(fd.get(), bytes.data(), bytes.size())) {
        LOGE("cannot write %s: %s", kCaptureFile, strerror(errno));
        return;
    }
    svc.tone_at += e.capture_bytes;
}

// The commands of one read, recorded with the time of the read.
void handle(Service& svc, const std::string& bytes) {
    const long long ms = now_ms();
    for (const Parsed& c : split_commands(bytes)) {
        record(ms, c.text);
        const Effect e = apply(&svc.state, c);
        if (!e.ok) {
            LOGE("refused \"%s\": %s", simnodes::shown_value(c.text).c_str(), e.why.c_str());
            sim::state_add(kModel, kRefused, 1);
            continue;
        }
        LOGI("command %s", simnodes::shown_value(c.text).c_str());
        capture(svc, e);
    }
    save(svc.state);
}

// Reads what the pipe holds; the buffer takes a full pipe, so one read gets
// every write that waits.
void read_pipe(Service& svc) {
    const int size = fcntl(svc.pipe.get(), F_GETPIPE_SZ);
    std::string buf(static_cast<size_t>(size > 0 ? size : 65536), '\0');
    const ssize_t n = read(svc.pipe.get(), buf.data(), buf.size());
    if (n > 0) handle(svc, buf.substr(0, static_cast<size_t>(n)));
    else if (n < 0 && errno != EAGAIN && errno != EINTR) LOGE("read %s: %s", kPipe, strerror(errno));
}

Mode wanted_mode() {
    std::string v;
    if (!sim::state_get(kModel, kMode, &v) || v.empty()) return kRunning;
    for (int m = kRunning; m <= kStopped; m++)
        if (v == kModes[m]) return static_cast<Mode>(m);
    LOGE("unknown mode \"%s\": running", v.c_str());
    return kRunning;
}

bool open_pipe(Service& svc) {
    const device_path_buf path = device_path(kPipe);
    make_parent_dirs(path);
    if (mkfifo(path, 0666) != 0 && errno != EEXIST) {
        LOGE("cannot make %s: %s", kPipe, strerror(errno));
        return false;
    }
    svc.pipe.reset(open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!svc.pipe.ok()) LOGE("cannot open %s: %s", kPipe, strerror(errno));
    return svc.pipe.ok();
}

// Fills the pipe to the last byte: a writer's next write finds no room.
void fill(int fd) {
    static const char zeros[4096] = {};
    while (write(fd, zeros, sizeof zeros) > 0) {
    }
    while (write(fd, zeros, 1) == 1) {
    }
}

void switch_to(Service& svc, Mode m) {
    if (m == kStopped) {
        svc.pipe.reset();
    } else if (!svc.pipe.ok() && !open_pipe(svc)) {
        m = kStopped;
    }
    if (m == kStalled && svc.mode != kStalled) {
        read_pipe(svc);  // what came before the stall is taken
        fill(svc.pipe.get());
    }
    svc.mode = m;
    sim::state_set(kModel, kService, kModes[m]);
    LOGI("%s %s", kModes[m], kPipe);
}

int run() {
    Service svc;
    const std::string dir = std::string(device_path("/sim/")) + kModel;
    mkdir(dir.c_str(), 0755);
    unique_fd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch.ok() || inotify_add_watch(watch.get(), dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        LOGE("cannot watch %s: %s", dir.c_str(), strerror(errno));
        return 1;
    }
    save(svc.state);  // a service that starts plays nothing
    switch_to(svc, wanted_mode());
    for (;;) {
        pollfd p[2] = {{watch.get(), POLLIN, 0}, {svc.mode == kRunning ? svc.pipe.get() : -1, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            LOGE("poll: %s", strerror(errno));
            return 1;
        }
        if (p[1].revents & POLLIN) read_pipe(svc);
        if (p[0].revents & POLLIN) {
            alignas(inotify_event) char events[4096];
            bool mode_changed = false;
            for (ssize_t n; (n = read(watch.get(), events, sizeof events)) > 0;) {
                for (ssize_t at = 0; at < n;) {
                    inotify_event ev;  // copied out: the ARM build may not read it in place
                    memcpy(&ev, events + at, sizeof ev);
                    const char* name = events + at + sizeof ev;
                    mode_changed = mode_changed || (ev.len > 0 && strcmp(name, kMode) == 0);
                    at += static_cast<ssize_t>(sizeof ev + ev.len);
                }
            }
            const Mode m = mode_changed ? wanted_mode() : svc.mode;
            if (m != svc.mode) switch_to(svc, m);
        }
    }
}

}  // namespace
}  // namespace simaudio

int main() { return simaudio::run(); }
