// devsim view: an HTTP server on 127.0.0.1 that shows the running simulated
// phone. It only reads the simulator's records (flips, node writes, the
// modem's journal, the log store, properties, result files, model state) and
// only does what devsim does (its own commands, run as devsim itself, and
// ctl.start / ctl.stop through the property service).
//
// Live updates: one inotify thread watches the record directories and wakes
// the page's event streams (Server-Sent Events); a flip is pushed with its
// record, the page then fetches the screen.
#include <android/log.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "../devsim/commands.h"
#include "../init/init_rc.h"
#include "common/device_path.h"
#include "common/file_util.h"
#include "common/owners.h"
#include "common/thread.h"
#include "common/unique_fd.h"
#include "lights_sim.h"
#include "platform_host/host.h"
#include "screenshot.h"
#include "sim/fb_model.h"
#include "sim/model.h"
#include "view.h"
#include "view_checks.h"
#include "view_page.h"

extern char** environ;

namespace devsim {
namespace {

const char kTag[] = "devsim";
constexpr size_t kTail = 300;  // records a panel shows

std::string json_str(const std::string& s) {
    std::string out = "\"";
    // Going through unsigned char keeps UTF-8 bytes above 0x7f from looking like negative control
    // characters; they are copied as they are.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Runs "devsim ARGS..." (this very program) on the same tree; its standard
// output and error in `out`. The exit status, or -1 when it could not run or
// took longer than 20 s (then it is killed).
int run_devsim(const std::vector<std::string>& args, std::string* out) {
    const std::string self = own_dir() + "/devsim";
    // argv holds pointers into self and args, so both must stay unchanged until the process has
    // been spawned.
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int ends[2];
    // Close-on-exec keeps these ends out of children that other workers spawn at the same moment.
    // A stray copy of the writing end would hold back the end of file awaited below.
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    unique_fd reader(ends[0]), writer(ends[1]);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // With /dev/null as its input, a command that reads standard input gets end of file instead of
    // waiting on the terminal.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Output and error share the pipe, so the page sees them in the order they were written. The
    // copies made by dup2 do stay open across the exec.
    posix_spawn_file_actions_adddup2(&fa, writer.get(), 1);
    posix_spawn_file_actions_adddup2(&fa, writer.get(), 2);
    pid_t pid = 0;
    // The environment is passed on whole, and DEVICE_ROOT in it points the child at the same tree.
    const int r = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's writing end has to go before reading starts. While it is open, read() would not
    // report end of file and each command would run into the deadline.
    writer.reset();
    if (r != 0) {
        *out = std::string("cannot run devsim: ") + strerror(r);
        return -1;
    }
    // The steady clock is not moved by changes to the wall time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buf[4096];
    bool late = false;
    for (;;) {
        // The time left is worked out again on each round, so a command that keeps printing does
        // not extend its 20 seconds.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd p{reader.get(), POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        // A timeout goes back to the top, where the time left is found used up.
        if (n <= 0) continue;
        const ssize_t got = read(reader.get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        // 0 is end of file: the child, and whatever inherited its output, has closed the pipe.
        if (got <= 0) break;
        // Past the limit the output is still read but dropped, because a full pipe would block the
        // child. The size is tested before appending, so the text can end up to one buffer over
        // 65536.
        if (out->size() < 65536) out->append(buf, static_cast<size_t>(got));
    }
    // The kill must come before waitpid, which would otherwise wait for a command that may not
    // end.
    if (late) kill(pid, SIGKILL);
    int status = 0;
    // The child is reaped on the late path too, so it does not remain a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (late) {
        *out += "\ndevsim " + args[0] + " took longer than 20 s and was stopped";
        return -1;
    }
    // A child ended by a signal has no exit status and counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What changed, as the page's panels see it.
enum Topic { kFlip, kLights, kModem, kLog, kServices, kResults, kModels, kTopicCount };
// Indexed by Topic, so the names must keep the order of the enum.
const char* const kTopicNames[kTopicCount] = {"flip", "lights", "modem", "log", "services", "results", "models"};

// The watcher of the records: every change bumps its topic's generation and
// wakes the streams.
class Records {
public:
    // The watches come first, so a flip written while the file is being read still raises an
    // event. The flips are read before the thread starts, because flips_offset_ has no lock and
    // belongs to the watcher from then on.
    int start() {
        fd_.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (!fd_.ok()) return -1;
        watch_tree();
        read_new_flips();
        return thread_.start(
            [](void* self) -> void* {
                static_cast<Records*>(self)->run();
                return nullptr;
            },
            this);
    }
    // Wakes the waiting streams at once; the watcher itself notices the flag when its poll
    // returns, within about 200 ms. The flag is set under the mutex so that a stream cannot test
    // it and then miss the notification.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // Waits until a topic's generation differs from `seen` (or `timeout`);
    // false when stopping. `seen` is brought up to date.
    bool wait(std::vector<uint64_t>* seen, std::chrono::milliseconds timeout, std::vector<int>* changed, std::string* flip) {
        std::unique_lock<std::mutex> lock(mu_);
        // Each stream brings its own `seen`, so one stream catching up takes nothing from another.
        // Several bumps between two waits show up as one change per topic.
        cv_.wait_for(lock, timeout, [&] { return stopping_ || *seen != gen_; });
        if (stopping_) return false;
        for (int t = 0; t < kTopicCount; t++)
            if ((*seen)[t] != gen_[t]) changed->push_back(t);
        *seen = gen_;
        *flip = last_flip_;
        // After a timeout this is reached with `changed` left empty, which tells the caller that
        // nothing happened.
        return true;
    }
    std::vector<uint64_t> generations() {
        std::lock_guard<std::mutex> lock(mu_);
        return gen_;
    }
    std::string last_flip() {
        std::lock_guard<std::mutex> lock(mu_);
        return last_flip_;
    }

private:
    int add_watch(const std::string& dir, Topic topic) {
        const int wd = inotify_add_watch(fd_.get(), dir.c_str(),
                                         IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ATTRIB);
        // A directory that does not exist yields -1 and is simply not watched. Adding a directory
        // again gives back its existing descriptor, so the map gets no second entry.
        if (wd >= 0) topics_[wd] = topic;
        return wd;
    }
    // sim/ and each model directory in it, /productinfo; a directory made
    // later is watched once it appears.
    void watch_tree() {
        sim_dir_ = std::string(device_path("/sim"));
        // The descriptor is kept because run() has to tell events of sim/ itself from those of the
        // directories in it.
        sim_wd_ = add_watch(sim_dir_, kServices);  // the property store lives there
        add_watch(std::string(device_path("/productinfo")), kResults);
        // Models whose state is their nodes: the power supply, the headset's
        // switch, the thermal sensors, the card's block device.
        for (const char* dir : {"/sys/class/power_supply/usb", "/sys/class/power_supply/ac",
                                "/sys/class/power_supply/battery", "/sys/class/switch/h2w",
                                "/sys/class/thermal/thermal_zone0", "/sys/class/thermal/thermal_zone1", "/dev/block"})
            add_watch(std::string(device_path(dir)), kModels);
        // The scan comes after the watch on sim/, so a directory made in between is found by one
        // or the other.
        if (unique_dir d{opendir(sim_dir_.c_str())}) {
            while (const dirent* e = readdir(d.get()))
                if (e->d_name[0] != '.' && e->d_type == DT_DIR) add_watch(sim_dir_ + "/" + e->d_name, topic_of(e->d_name));
        }
    }
    static Topic topic_of(const std::string& dir) {
        if (dir == "fb") return kFlip;
        if (dir == "lights") return kLights;
        if (dir == "modem") return kModem;
        if (dir == "log") return kLog;
        if (dir == "init") return kServices;
        // kTopicCount serves as a topic meaning "ignore": run() drops such events before they
        // could index an array.
        if (dir == "input" || dir == "time") return kTopicCount;  // every key and touch: nothing a panel shows
        return kModels;
    }
    // The flips file's new lines: the last one becomes the flip to push.
    bool read_new_flips() {
        // Runs in start() and after that only on the watcher thread. It reads from flips_offset_
        // to the file's present end and returns true only when last_flip_ was replaced.
        unique_fd f(open(device_path(sim::kFbFlips), O_RDONLY | O_CLOEXEC));
        if (!f.ok()) return false;
        struct stat st {};
        if (fstat(f.get(), &st) != 0) return false;
        // A file shorter than what was already read has been replaced, so reading begins again at
        // its start.
        if (st.st_size < flips_offset_) flips_offset_ = 0;  // a new tree
        if (st.st_size == flips_offset_) return false;
        std::string text(static_cast<size_t>(st.st_size - flips_offset_), '\0');
        const ssize_t n = pread(f.get(), text.data(), text.size(), flips_offset_);
        if (n <= 0) return false;
        text.resize(static_cast<size_t>(n));
        const size_t end = text.rfind('\n');
        if (end == std::string::npos) return false;  // a record still being written
        // The offset moves just past the last complete line. An unfinished record behind it is
        // read again, whole, on a later event.
        flips_offset_ += static_cast<off_t>(end + 1);
        // Finds where the last complete line starts. For "a\nb\n" end is 3, the search from 2
        // finds the newline at 1, and the line is the one character at 2.
        size_t from = text.rfind('\n', end == 0 ? 0 : end - 1);
        from = from == std::string::npos || end == 0 ? 0 : from + 1;
        size_t lines = 0;
        for (size_t i = 0; i <= end; i++) lines += text[i] == '\n';
        sim::Flip flip;
        if (!sim::parse_flip(text.substr(from, end - from), &flip)) return false;
        std::lock_guard<std::mutex> lock(mu_);
        flip_count_ += lines;
        // Only the newest record is sent, but count goes up by the number of lines read, so it
        // also covers flips that were skipped between two messages.
        last_flip_ = "{\"ms\":" + std::to_string(flip.ms) + ",\"pid\":" + std::to_string(flip.pid) +
                     ",\"page\":" + std::to_string(flip.page) + ",\"digest\":" + json_str(flip.digest) +
                     ",\"count\":" + std::to_string(flip_count_) + "}";
        return true;
    }
public:
    // Public because a request handler reports a model change this way too. The lock is released
    // before the notification, so a woken stream does not run straight into it.
    void bump(Topic t) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            gen_[t]++;
        }
        cv_.notify_all();
    }

private:
    void run() {
        // The buffer is read as inotify_event records, so it needs their alignment.
        alignas(inotify_event) char buf[8192];
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (stopping_) return;
            }
            pollfd p{fd_.get(), POLLIN, 0};
            // The timeout bounds how long a stop request goes unnoticed while no records change.
            if (poll(&p, 1, 200) <= 0) continue;
            const ssize_t n = read(fd_.get(), buf, sizeof buf);
            if (n <= 0) continue;
            // One read can hold many events. They are gathered here, so a burst wakes the streams
            // once per topic rather than once per event.
            bool touched[kTopicCount] = {};
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                // Records vary in length: the name of e->len bytes follows the fixed part.
                // Stepping on before the tests below lets each `continue` go on to the next event.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                const auto it = topics_.find(e->wd);
                if (it == topics_.end() || it->second == kTopicCount) continue;
                // An event about the watched directory itself carries no name.
                const std::string name = e->len > 0 ? e->name : "";
                // This is how a model's directory that appears while the server runs comes under
                // watch, with the same topic the first scan would have given it.
                if (e->wd == sim_wd_ && (e->mask & (IN_CREATE | IN_MOVED_TO)) && (e->mask & IN_ISDIR)) {
                    add_watch(sim_dir_ + "/" + name, topic_of(name));
                    continue;
                }
                // Only the property store and init's records are the services'
                // in sim/ itself.
                if (it->second == kServices && name.rfind("properties", 0) != 0 && name != "requests" && name != "pid")
                    continue;
                // The journals the panels show, not the models' other state.
                if ((it->second == kModem && name != "received") || (it->second == kLights && name != "writes") ||
                    (it->second == kLog && name != "main") || (it->second == kFlip && name != "flips"))
                    continue;
                touched[it->second] = true;
            }
            // The flip topic is bumped only once a complete new record is in last_flip_, so a
            // woken stream does not send the old flip again for a half-written line.
            if (touched[kFlip] && !read_new_flips()) touched[kFlip] = false;
            for (int t = 0; t < kTopicCount; t++)
                if (touched[t]) bump(static_cast<Topic>(t));
        }
    }

    unique_fd fd_;
    std::map<int, Topic> topics_;  // only the watcher thread changes it after start
    std::string sim_dir_;
    int sim_wd_ = -1;
    off_t flips_offset_ = 0;
    // Guards stopping_, gen_, flip_count_ and last_flip_, which the watcher shares with the
    // request handlers.
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    // One counter per Topic, starting at 0. Streams compare these numbers instead of emptying a
    // queue, so a slow reader costs no memory.
    std::vector<uint64_t> gen_ = std::vector<uint64_t>(kTopicCount, 0);
    uint64_t flip_count_ = 0;
    // JSON's null, so the first event of a stream is valid even before a flip was recorded.
    std::string last_flip_ = "null";
    // Declared last and therefore destroyed first, before the members its thread works on.
    joined_thread thread_;
};

// ---- the panels' contents, as JSON --------------------------------------

std::vector<std::string> last_lines(const std::string& text, size_t n) {
    std::deque<std::string> keep;
    size_t from = 0;
    // A last line without a newline still counts, and a final newline adds no empty line.
    // "a\nb\nc" with n = 2 gives b and c.
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        keep.push_back(text.substr(from, end - from));
        if (keep.size() > n) keep.pop_front();
        from = end + 1;
    }
    return {keep.begin(), keep.end()};
}

std::string lights_json() {
    const std::vector<simnodes::Write> all = lightsim::writes();
    std::string out = "{\"count\":" + std::to_string(all.size()) + ",\"writes\":[";
    // The sizes are unsigned, so the comparison has to come before the subtraction. With 350
    // writes the panel starts at index 50, while count still says 350.
    const size_t from = all.size() > kTail ? all.size() - kTail : 0;
    for (size_t i = from; i < all.size(); i++) {
        const simnodes::Write& w = all[i];
        if (i != from) out += ",";
        out += "{\"ms\":" + std::to_string(w.ms) + ",\"node\":" + json_str(w.node) +
               ",\"value\":" + json_str(simnodes::shown_value(w.value)) + "}";
    }
    return out + "]}";
}

std::string lines_json(const std::vector<std::string>& lines) {
    std::string out = "[";
    for (size_t i = 0; i < lines.size(); i++) out += (i ? "," : "") + json_str(lines[i]);
    return out + "]";
}

std::string modem_json() {
    std::string received;
    sim::state_get("modem", "received", &received);
    return "{\"received\":" + lines_json(last_lines(received, kTail)) + "}";
}

bool tag_ok(const std::string& tag) {
    // An empty tag passes; log_json takes it to mean no filter.
    if (tag.size() > 64) return false;
    for (char c : tag)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.' && c != ':') return false;
    return true;
}

std::string log_json(platform_host::LogFormat fmt, const std::string& tag) {
    std::string text;
    read_file(device_path(platform_host::kLogStore), &text);
    std::deque<std::string> keep;
    size_t from = 0;
    platform_host::LogRecord rec;
    // Goes through the whole store and trims only the records that match, so a rare tag can still
    // show its last 300 lines.
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        if (platform_host::parse_log_record(text.substr(from, end - from), &rec) && (tag.empty() || rec.tag == tag)) {
            std::string shown;
            platform_host::format_log_record(rec, fmt, shown);
            // Each record becomes one JSON string, so the newline of the formatted text is not
            // wanted.
            if (!shown.empty() && shown.back() == '\n') shown.pop_back();
            keep.push_back(shown);
            if (keep.size() > kTail) keep.pop_front();
        }
        from = end + 1;
    }
    return "{\"lines\":" + lines_json({keep.begin(), keep.end()}) + "}";
}

// Parses the file afresh on each call, so a changed /init.rc takes effect without a restart of the
// view. An unreadable file means no services, and with that each service request is refused.
std::vector<siminit::ServiceSpec> services() {
    std::string text;
    if (!read_file(device_path("/init.rc"), &text)) return {};
    return siminit::parse_init_rc(text, "/init.rc");
}

std::vector<std::string> service_names() {
    std::vector<std::string> names;
    for (const siminit::ServiceSpec& s : services()) names.push_back(s.name);
    return names;
}

std::string services_json() {
    std::string out = "{\"services\":[";
    bool first = true;
    for (const siminit::ServiceSpec& s : services()) {
        char state[PROPERTY_VALUE_MAX];
        // A service whose state property is not set is shown with an empty state.
        property_get(("init.svc." + s.name).c_str(), state, "");
        out += std::string(first ? "" : ",") + "{\"name\":" + json_str(s.name) + ",\"state\":" + json_str(state) +
               ",\"disabled\":" + (s.disabled ? "true" : "false") + ",\"oneshot\":" + (s.oneshot ? "true" : "false") +
               "}";
        first = false;
    }
    return out + "]}";
}

// linecheck's result files: 64 records {marker, id, enabled, result}; the
// last byte is the overall verdict. Shown with the words of its report screens.
const char* verdict_text(int v) {
    switch (v) {
        case 1: return "success";
        case 2: return "fail";
        case 3: return "not support";
        default: return "not test";
    }
}

std::string results_json() {
    struct File {
        const char* path;
        const char* title;
    };
    static const File kFiles[] = {{"/productinfo/PCBAtest.txt", "pcba test report"},
                                  {"/productinfo/wholephonetest.txt", "phone test report"}};
    std::string out = "{\"files\":[";
    for (size_t f = 0; f < std::size(kFiles); f++) {
        std::string bytes, problem;
        // errno is read right after the failed call, before something else can change it.
        if (!read_file(device_path(kFiles[f].path), &bytes)) problem = std::string("no file: ") + strerror(errno);
        else if (bytes.size() != 256) problem = "holds " + std::to_string(bytes.size()) + " bytes, not 256";
        out += std::string(f ? "," : "") + "{\"path\":" + json_str(kFiles[f].path) + ",\"title\":" + json_str(kFiles[f].title);
        // A missing file or one of the wrong size still gets its entry, with the problem in place
        // of the rows.
        if (!problem.empty()) {
            out += ",\"problem\":" + json_str(problem) + "}";
            continue;
        }
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        out += ",\"overall\":" + json_str(verdict_text(b[255])) + ",\"rows\":[";
        bool first = true;
        // 63 and not 64 rows: the last record starts at byte 252, and its fourth byte, 255, is the
        // overall verdict read above.
        for (int n = 0; n < 63; n++) {
            // Row 2 starts at byte 8, so its id is byte 9, its enabled flag byte 10 and its result
            // byte 11.
            const unsigned char* r = b + 4 * n;
            if (r[2] != 1) continue;  // not enabled: the report leaves it out
            out += std::string(first ? "" : ",") + "{\"id\":" + std::to_string(r[1]) +
                   ",\"result\":" + json_str(verdict_text(r[3])) + "}";
            first = false;
        }
        out += "]}";
    }
    return out + "]}";
}

// The state the models' panel shows: devsim's own read-only commands, and the
// thermal sensors' files.
std::string models_json() {
    struct Show {
        const char* model;
        std::vector<std::string> args;
    };
    static const Show kShows[] = {
        {"charger", {"charger"}}, {"battery", {"battery"}}, {"headset", {"headset"}},
        {"sdcard", {"sdcard"}},   {"wifi", {"wifi", "aps"}},
    };
    std::string out = "{\"models\":[";
    std::string temps;
    for (const char* zone : {"/sys/class/thermal/thermal_zone0/temp", "/sys/class/thermal/thermal_zone1/temp"}) {
        std::string t;
        if (!read_file(device_path(zone), &t)) t = "(none)";
        if (!t.empty() && t.back() == '\n') t.pop_back();
        temps += std::string(zone) + ": " + t + "\n";
    }
    // Always the first entry of the array, so the ones after it can begin with a comma without a
    // test.
    out += "{\"model\":\"thermal\",\"text\":" + json_str(temps) + "}";
    std::string accel;
    for (const char* key : {"sample_pos", "at_end", "corrected_z", "enable"}) {
        std::string v;
        if (!sim::state_get("tq7710", key, &v)) v = "-";
        if (!v.empty() && v.back() == '\n') v.pop_back();
        accel += std::string(key) + " " + v + "\n";
    }
    out += ",{\"model\":\"tq7710\",\"text\":" + json_str(accel) + "}";
    for (const Show& s : kShows) {
        std::string text;
        // The status is left aside: when a command fails, what it printed is the panel's text. The
        // commands run one after another, so their times add up in this one request.
        run_devsim(s.args, &text);
        out += ",{\"model\":" + json_str(s.model) + ",\"text\":" + json_str(text) + "}";
    }
    out += "],\"actions\":[";
    bool first = true;
    for (const view::ModelAction& a : view::model_actions()) {
        out += std::string(first ? "" : ",") + "{\"id\":" + json_str(a.id) + ",\"model\":" + json_str(a.model) +
               ",\"label\":" + json_str(a.label) + ",\"value\":" + (a.kind == view::ModelAction::Fixed ? "false" : "true") +
               "}";
        first = false;
    }
    return out + "]}";
}

std::string config_json() {
    sim::FbMode m{720, 1280, 32, 0};
    const char* why = "";
    sim::fb_mode(&m, &why);
    std::string out = "{\"width\":" + std::to_string(m.xres) + ",\"height\":" + std::to_string(m.yres) + ",\"keys\":[";
    bool first = true;
    for (const view::KeyInfo& k : view::known_keys()) {
        out += std::string(first ? "" : ",") + "{\"code\":" + std::to_string(k.code) + ",\"label\":" + json_str(k.label) +
               ",\"shortcut\":" + json_str(k.shortcut) + "}";
        first = false;
    }
    return out + "]}";
}

// ---- the server ---------------------------------------------------------

void refuse(httplib::Response& res, const view::Refusal& r) {
    res.status = r.status;
    res.set_content(r.text + "\n", "text/plain; charset=utf-8");
}

// The result of a devsim command as the page sees it: 200 with its output, or
// 500 with what devsim said.
void answer_devsim(httplib::Response& res, const std::vector<std::string>& args) {
    std::string out;
    const int status = run_devsim(args, &out);
    std::string shown = "devsim";
    for (const std::string& a : args) shown += " " + a;
    __android_log_print(ANDROID_LOG_INFO, kTag, "view: %s -> %d", shown.c_str(), status);
    // A command that could not start, ran too long or was killed by a signal comes back as -1 and
    // so gives 500 as well.
    res.status = status == 0 ? 200 : 500;
    res.set_content(status == 0 ? out : shown + " failed: " + out, "text/plain; charset=utf-8");
}

struct Screen {
    int w = 720, h = 1280;
};
// When the framebuffer's mode cannot be read, 720 x 1280 stands, so touches are still held against
// a definite size.
Screen screen_size() {
    Screen s;
    sim::FbMode m{};
    const char* why = "";
    if (sim::fb_mode(&m, &why)) {
        s.w = m.xres;
        s.h = m.yres;
    }
    return s;
}

// A missing parameter reads as an empty string, so handlers can hand it to the checks, which give
// the refusal.
std::string param(const httplib::Request& req, const char* name) {
    return req.has_param(name) ? req.get_param_value(name) : std::string();
}

// The handlers keep references to records, token and port, so all three must outlive the server.
// The port is not yet known when the routes are set up; view_command fills it in after binding,
// and the handlers see the new value.
void routes(httplib::Server& srv, Records& records, const std::string& token, const int& port) {
    // Who may ask: a loopback Host with our port (no page of another site via
    // DNS rebinding) and the token (no other local user or page).
    srv.set_pre_routing_handler([&token, &port](const httplib::Request& req, httplib::Response& res) {
        // The headers are set before the checks, so refusals carry them too.
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Frame-Options", "DENY");
        // The token is part of the page's URL, and this keeps the browser from passing that URL on
        // in a Referer header.
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Content-Security-Policy", "default-src 'self'; img-src 'self' blob:; frame-ancestors 'none'");
        // Handled ends the request with the refusal; only the Unhandled at the end lets it go on
        // to a route.
        if (!view::host_ok(req.get_header_value("Host"), port)) {
            refuse(res, {421, "refused: the Host header must be 127.0.0.1, localhost or [::1] with port " + std::to_string(port)});
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!view::token_ok(param(req, "token"), token)) {
            refuse(res, {403, "refused: a request needs the token of the URL devsim view printed"});
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    srv.Get("/", [&token](const httplib::Request&, httplib::Response& res) {
        // The page's own files are asked for with the token too.
        std::string html = view::kIndexHtml;
        // Replaces each placeholder, which is 7 characters long. The token has only hex digits, so
        // the inserted text cannot form a new placeholder and the loop ends.
        for (size_t at; (at = html.find("@TOKEN@")) != std::string::npos;) html.replace(at, 7, token);
        res.set_content(html, "text/html; charset=utf-8");
    });
    srv.Get("/view.css", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(view::kViewCss, "text/css; charset=utf-8");
    });
    srv.Get("/view.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(view::kViewJs, "text/javascript; charset=utf-8");
    });
    srv.Get("/api/config", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(config_json(), "application/json");
    });
    srv.Get("/screen.png", [](const httplib::Request& req, httplib::Response& res) {
        sim::Picture pic;
        std::string digest, png, err;
        // The picture is encoded only when the snapshot worked, so err comes from the step that
        // failed.
        if (!sim::fb_visible_snapshot(&pic, &digest, &err) || !sim::png_encode(pic, &png, &err)) {
            refuse(res, {503, "no screen: " + err});
            return;
        }
        res.set_header("X-Digest", digest);
        if (req.has_param("download")) res.set_header("Content-Disposition", "attachment; filename=\"phone-screen.png\"");
        res.set_content(png, "image/png");
    });
    // The live picture: the visible page's pixels as they are (no encoding
    // on the way from the flip to the page).
    srv.Get("/screen.raw", [](const httplib::Request&, httplib::Response& res) {
        sim::Frame frame;
        std::string err;
        if (!sim::fb_visible_rgba(&frame, &err)) return refuse(res, {503, "no screen: " + err});
        res.set_header("X-Digest", frame.digest);
        // The body is bare pixels, so the page needs the size from the headers.
        res.set_header("X-Width", std::to_string(frame.width));
        res.set_header("X-Height", std::to_string(frame.height));
        res.set_content(reinterpret_cast<const char*>(frame.rgba.data()), frame.rgba.size(), "application/octet-stream");
    });
    // The event stream: "flip" with the flip record, "change" with a panel's name.
    srv.Get("/events", [&records](const httplib::Request&, httplib::Response& res) {
        // Taken before the first message reads the last flip, so a flip in between is at worst
        // sent twice and not lost. Shared pointers, because the provider is copied and still runs
        // after this handler has returned.
        auto seen = std::make_shared<std::vector<uint64_t>>(records.generations());
        auto first = std::make_shared<bool>(true);
        res.set_chunked_content_provider("text/event-stream", [&records, seen, first](size_t, httplib::DataSink& sink) {
            std::string msg;
            if (*first) {
                *first = false;
                // A new stream gets the latest flip at once, without waiting for a change. The
                // retry field asks the browser to reconnect 500 ms after a lost connection.
                msg = "retry: 500\nevent: flip\ndata: " + records.last_flip() + "\n\n";
                return sink.write(msg.data(), msg.size());
            }
            std::vector<int> changed;
            std::string flip;
            // Returning false ends the stream, which frees its worker when the server stops.
            if (!records.wait(seen.get(), std::chrono::milliseconds(10000), &changed, &flip)) return false;
            for (int t : changed)
                msg += t == kFlip ? "event: flip\ndata: " + flip + "\n\n" : std::string("event: change\ndata: ") + kTopicNames[t] + "\n\n";
            // A line starting with a colon is a comment to the browser. Sending one after 10 quiet
            // seconds makes a closed connection show up as a failed write.
            if (msg.empty()) msg = ": idle\n\n";
            return sink.write(msg.data(), msg.size());
        });
    });
    srv.Get("/api/lights", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(lights_json(), "application/json");
    });
    srv.Get("/api/modem", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(modem_json(), "application/json");
    });
    srv.Get("/api/log", [](const httplib::Request& req, httplib::Response& res) {
        const std::string format = req.has_param("format") ? param(req, "format") : "threadtime";
        const std::string tag = param(req, "tag");
        platform_host::LogFormat fmt;
        if (!platform_host::parse_log_format(format.c_str(), &fmt))
            return refuse(res, {400, "unknown log format \"" + format + "\": brief, process, tag, raw, time or threadtime"});
        if (!tag_ok(tag)) return refuse(res, {400, "a tag is at most 64 letters, digits and _-.:"});
        res.set_content(log_json(fmt, tag), "application/json");
    });
    srv.Get("/api/services", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(services_json(), "application/json");
    });
    srv.Get("/api/results", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(results_json(), "application/json");
    });
    srv.Get("/api/models", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(models_json(), "application/json");
    });

    // What the page may do: devsim's own actions, each checked first.
    srv.Post("/api/key", [](const httplib::Request& req, httplib::Response& res) {
        int code = 0;
        const view::Refusal r = view::check_key(param(req, "code"), &code);
        if (!r.ok()) return refuse(res, r);
        // The command gets the number printed anew, not the request's text: "0115" passes the
        // check and goes out as 115.
        answer_devsim(res, {"key", std::to_string(code)});
    });
    srv.Post("/api/touch", [](const httplib::Request& req, httplib::Response& res) {
        // The size is read for each request, so the limits follow the framebuffer's present mode.
        const Screen s = screen_size();
        int x = 0, y = 0;
        const view::Refusal r = view::check_point(param(req, "x"), param(req, "y"), s.w, s.h, &x, &y);
        if (!r.ok()) return refuse(res, r);
        answer_devsim(res, {"touch", std::to_string(x), std::to_string(y)});
    });
    srv.Post("/api/swipe", [](const httplib::Request& req, httplib::Response& res) {
        const Screen s = screen_size();
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        long steps = 10;
        view::Refusal r = view::check_point(param(req, "x1"), param(req, "y1"), s.w, s.h, &x1, &y1);
        // Each check runs only if the one before passed, so the page is told the first problem.
        if (r.ok()) r = view::check_point(param(req, "x2"), param(req, "y2"), s.w, s.h, &x2, &y2);
        // Without the parameter steps stays at 10; one that is given must be 1 to 100.
        if (r.ok() && req.has_param("steps") && !view::parse_int_in(param(req, "steps"), 1, 100, &steps))
            r = {400, "steps is 1..100"};
        if (!r.ok()) return refuse(res, r);
        answer_devsim(res, {"swipe", std::to_string(x1), std::to_string(y1), std::to_string(x2), std::to_string(y2),
                            std::to_string(steps)});
    });
    srv.Post("/api/service", [](const httplib::Request& req, httplib::Response& res) {
        const std::string name = param(req, "name"), action = param(req, "action");
        view::Refusal r = view::check_service(name, service_names());
        if (r.ok()) r = view::check_service_action(action);
        if (!r.ok()) return refuse(res, r);
        // The action has passed its check by now, so the key is ctl.start or ctl.stop and nothing
        // else.
        const std::string key = "ctl." + action;
        if (property_set(key.c_str(), name.c_str()) != 0) return refuse(res, {500, key + " " + name + ": the property service refused it"});
        __android_log_print(ANDROID_LOG_INFO, kTag, "view: %s %s", key.c_str(), name.c_str());
        res.set_content(key + " " + name + "\n", "text/plain; charset=utf-8");
    });
    srv.Post("/api/model", [&records](const httplib::Request& req, httplib::Response& res) {
        std::vector<std::string> argv;
        const view::Refusal r = view::check_model_action(param(req, "action"), param(req, "value"), &argv);
        if (!r.ok()) return refuse(res, r);
        answer_devsim(res, argv);
        records.bump(kModels);  // also a model whose nodes nobody watches
    });
}

// What the waiter thread needs. It lives on view_command's stack, which works because the waiter
// is joined before that function returns.
struct Stopper {
    httplib::Server* srv;
    Records* records;
    sigset_t set;
};

}  // namespace

int view_command(std::vector<std::string>& args) {
    // 0 stands for any free port, both as the default and when given with --port.
    long port = 0;
    if (!(args.empty() || (args.size() == 2 && args[0] == "--port" && view::parse_int_in(args[1], 0, 65535, &port)))) {
        command_usage("view");
        return 2;
    }
    const std::string token = view::new_token();
    if (token.empty()) {
        fprintf(stderr, "devsim: no random bytes for the view's token: %s\n", strerror(errno));
        return 1;
    }
    // SIGINT and SIGTERM end the server: a thread waits for them, every other
    // thread (the server's workers too) has them blocked.
    Stopper stopper{};
    sigemptyset(&stopper.set);
    sigaddset(&stopper.set, SIGINT);
    sigaddset(&stopper.set, SIGTERM);
    // SIGUSR1 is for the process itself: it wakes the waiter when no one sent a stop signal.
    sigaddset(&stopper.set, SIGUSR1);
    // New threads inherit the mask, so this must come before the watcher and the server's workers
    // are started. A thread left without it could be ended by SIGINT before sigwait sees the
    // signal.
    pthread_sigmask(SIG_BLOCK, &stopper.set, nullptr);
    // Browsers drop connections at will; with SIGPIPE ignored, writing to one returns an error and
    // does not end the process.
    signal(SIGPIPE, SIG_IGN);

    // Declared before the server and so destroyed after it, because the handlers hold references
    // to it.
    Records records;
    if (records.start() != 0) {
        fprintf(stderr, "devsim: cannot watch the phone's records: %s\n", strerror(errno));
        return 1;
    }
    httplib::Server srv;
    // The page holds an event stream and a few requests at once; every
    // stream keeps a worker.
    srv.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // An idle connection gives its worker back after 2 seconds, which leaves more of the pool for
    // event streams.
    srv.set_keep_alive_timeout(2);
    int bound = 0;
    // bound is still 0 here. It is passed by reference, and no request is served before it holds
    // the real port.
    routes(srv, records, token, bound);
    // Brings both ways of binding to one result: the port in use, or a value of 0 or less on
    // failure.
    bound = port == 0 ? srv.bind_to_any_port("127.0.0.1") : (srv.bind_to_port("127.0.0.1", static_cast<int>(port)) ? static_cast<int>(port) : -1);
    if (bound <= 0) {
        fprintf(stderr, "devsim: cannot listen on 127.0.0.1:%ld: %s\n", port, strerror(errno));
        // The watcher is already running, so it has to be stopped on this way out too.
        records.stop();
        return 1;
    }
    // The pointers must be in place before the thread that reads them starts.
    stopper.srv = &srv;
    stopper.records = &records;
    joined_thread waiter;
    waiter.start(
        [](void* p) -> void* {
            auto* s = static_cast<Stopper*>(p);
            int sig = 0;
            // Works only because these signals are blocked in the whole process; they stay pending
            // until this call takes one.
            sigwait(&s->set, &sig);
            s->records->stop();  // the event streams end first, so the workers can
            s->srv->stop();
            return nullptr;
        },
        &stopper);
    printf("devsim view of %s: http://127.0.0.1:%d/?token=%s\n", getenv("DEVICE_ROOT"), bound, token.c_str());
    // Output to a pipe or a file is buffered, and the call below blocks. Without the flush, a
    // script waiting for the URL would not see it.
    fflush(stdout);
    // The log gets the address without the token, which is printed only to standard output.
    __android_log_print(ANDROID_LOG_INFO, kTag, "view listening on 127.0.0.1:%d", bound);
    // Blocks here until the waiter stops the server or listening fails.
    const bool ok = srv.listen_after_bind();
    records.stop();
    // If the waiter has already returned, this signal just stays pending, since it is blocked here
    // as well.
    kill(getpid(), SIGUSR1);  // the waiter, when the server ended by itself
    waiter.join();
    return ok ? 0 : 1;
}

}  // namespace devsim
