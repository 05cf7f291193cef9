// logcat stand-in: reads the simulated phone's log store.
//
//   logcat [-d] [-c] [-s] [-v FORMAT] [-f FILE] [TAG[:PRIORITY] ...]
//
// Without -d it keeps following the store, as the phone's does. FILE is a path
// under the device root, or a phone path resolved under it.
#include <android/log.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/io.h"
#include "common/unique_fd.h"
#include "platform_host/host.h"
#include "tool_path.h"

using platform_host::LogFormat;
using platform_host::LogRecord;

namespace {

struct FilterRule {
    std::string tag;  // "*" matches every tag
    int min_prio;
};

struct Options {
    bool dump = false;
    bool clear = false;
    LogFormat format = LogFormat::ThreadTime;
    const char* out_file = nullptr;
    std::vector<FilterRule> rules;
    int default_prio = ANDROID_LOG_VERBOSE;
};

void usage() {
    fprintf(stderr,
            "Usage: logcat [options] [filterspecs]\n"
            "  -s              Set default filter to silent.\n"
            "  -f <filename>   Log to file. Default to stdout\n"
            "  -v <format>     Sets the log print format, where <format> is one of:\n"
            "                  brief process tag raw time threadtime\n"
            "  -c              clear (flush) the entire log and exit\n"
            "  -d              dump the log and then exit (don't block)\n"
            "filterspecs are a series of <tag>[:priority]\n"
            "where <tag> is a log component tag (or * for all) and priority is:\n"
            "  V D I W E F S (verbose .. silent)\n");
}

bool parse_priority(char c, int* prio) {
    static const char kLetters[] = "VDIWEFS";
    const char* p = c ? strchr(kLetters, c) : nullptr;
    if (p == nullptr) return false;
    *prio = ANDROID_LOG_VERBOSE + static_cast<int>(p - kLetters);
    return true;
}

bool parse_filter(const char* spec, Options& o) {
    const char* colon = strrchr(spec, ':');
    FilterRule rule{colon ? std::string(spec, colon) : std::string(spec), ANDROID_LOG_VERBOSE};
    if (colon && (colon[2] != '\0' || !parse_priority(colon[1], &rule.min_prio))) return false;
    if (rule.tag.empty()) return false;
    if (rule.tag == "*")
        o.default_prio = rule.min_prio;
    else
        o.rules.push_back(rule);
    return true;
}

bool wanted(const Options& o, const LogRecord& rec) {
    int min = o.default_prio;
    for (const FilterRule& r : o.rules)
        if (r.tag == rec.tag) min = r.min_prio;
    return rec.prio >= min;
}

// Prints the complete records between `*offset` and the end of the store.
bool drain(const Options& o, int out_fd, off_t* offset, std::string* partial) {
    unique_fd fd(open(device_path(platform_host::kLogStore), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return errno == ENOENT;  // nothing logged yet
    struct stat st;
    if (fstat(fd.get(), &st) == 0 && st.st_size < *offset) {  // cleared meanwhile: start over
        *offset = 0;
        partial->clear();
    }
    char buf[65536];
    std::string out;
    for (;;) {
        ssize_t n = pread(fd.get(), buf, sizeof buf, *offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        *offset += n;
        partial->append(buf, static_cast<size_t>(n));
        size_t start = 0, nl;
        while ((nl = partial->find('\n', start)) != std::string::npos) {
            LogRecord rec;
            std::string line = partial->substr(start, nl - start);
            if (platform_host::parse_log_record(line, &rec)) {
                if (wanted(o, rec)) platform_host::format_log_record(rec, o.format, out);
            } else {
                fprintf(stderr, "logcat: malformed record in the log store skipped\n");
            }
            start = nl + 1;
        }
        partial->erase(0, start);
        if (out.size() > 65536) {
            if (!write_all(out_fd, out.data(), out.size())) return false;
            out.clear();
        }
    }
    return write_all(out_fd, out.data(), out.size());
}

int follow(const Options& o, int out_fd) {
    device_path_buf store = device_path(platform_host::kLogStore);
    std::string dir(store.c_str());
    dir.resize(dir.rfind('/'));
    unique_fd in(inotify_init1(IN_CLOEXEC));
    if (in.ok()) inotify_add_watch(in.get(), dir.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO);

    off_t offset = 0;
    std::string partial;
    for (;;) {
        if (!drain(o, out_fd, &offset, &partial)) return 1;
        // The watch wakes us at once; the time-out covers a store directory made later.
        pollfd p{in.get(), POLLIN, 0};
        if (poll(&p, in.ok() ? 1 : 0, 500) > 0) {
            char ev[4096];
            ssize_t ignored = read(in.get(), ev, sizeof ev);
            (void)ignored;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    int opt;
    while ((opt = getopt(argc, argv, "cdsv:f:")) != -1) {
        switch (opt) {
            case 'c': o.clear = true; break;
            case 'd': o.dump = true; break;
            case 's': o.default_prio = ANDROID_LOG_SILENT; break;
            case 'v':
                if (!platform_host::parse_log_format(optarg, &o.format)) {
                    fprintf(stderr, "Invalid parameter to -v\n");
                    usage();
                    return 1;
                }
                break;
            case 'f': o.out_file = optarg; break;
            default: usage(); return 1;
        }
    }
    for (int i = optind; i < argc; i++) {
        if (!parse_filter(argv[i], o)) {
            fprintf(stderr, "Invalid filter expression '%s'\n", argv[i]);
            usage();
            return 1;
        }
    }
    if (device_root()[0] == '\0') {
        fprintf(stderr, "logcat: DEVICE_ROOT is not set: no simulated phone to read\n");
        return 1;
    }
    if (o.clear) {
        int fd = open(device_path(platform_host::kLogStore), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) close(fd);
        return 0;
    }
    signal(SIGPIPE, SIG_DFL);

    unique_fd file;
    int out_fd = STDOUT_FILENO;
    if (o.out_file) {
        file.reset(open(tool_path(o.out_file), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
        if (!file.ok()) {
            fprintf(stderr, "couldn't open output file: %s: %s\n", o.out_file, strerror(errno));
            return 1;
        }
        out_fd = file.get();
    }
    if (o.dump) {
        off_t offset = 0;
        std::string partial;
        return drain(o, out_fd, &offset, &partial) ? 0 : 1;
    }
    return follow(o, out_fd);
}
