// logcat stand-in: reads the simulated phone's log store.
//
//   logcat [-d] [-c] [-s] [-t COUNT | -T COUNT] [-v FORMAT] [-f FILE [-r KBYTES] [-n COUNT]] [TAG[:PRIORITY] ...]
//
// Without -d (or -t) it keeps following the store, as the phone's does. As the
// phone's, it begins with "--------- beginning of main" once the store holds a
// record, and -t / -T start at the last COUNT records (-t then exits). FILE is
// a path under the device root, or a phone path resolved under it. With -r the file
// is rotated, as the phone's logcat does, once it holds KBYTES KiB: FILE.1
// becomes FILE.2 and so on up to COUNT (default 4; the numbers zero-padded to
// COUNT's digits), FILE becomes FILE.1, and a new FILE is begun.
#include <android/log.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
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
    long rotate_kbytes = 0;  // 0: never rotated
    int max_rotated = 4;
    std::vector<FilterRule> rules;
    int default_prio = ANDROID_LOG_VERBOSE;
    long tail = 0;  // >0: start at the last `tail` records of the store
};

void usage() {
    fprintf(stderr,
            "Usage: logcat [options] [filterspecs]\n"
            "  -s              Set default filter to silent.\n"
            "  -f <filename>   Log to file. Default to stdout\n"
            "  -r <kbytes>     Rotate log every kbytes. Requires -f\n"
            "  -n <count>      Sets max number of rotated logs to <count>, default 4\n"
            "  -v <format>     Sets the log print format, where <format> is one of:\n"
            "                  brief process tag raw time threadtime\n"
            "  -c              clear (flush) the entire log and exit\n"
            "  -d              dump the log and then exit (don't block)\n"
            "  -t <count>      print only the most recent <count> lines (implies -d)\n"
            "  -T <count>      print only the most recent <count> lines (does not imply -d)\n"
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

// Where the records go: standard output or the file, which may be rotated.
struct Output {
    int fd = STDOUT_FILENO;
    unique_fd file;
    std::string path;      // the file's host path, when there is one
    long long limit = 0;   // bytes after which it is rotated; 0: never
    int max_rotated = 0;
    long long written = 0; // bytes in the current file
    std::string pending;
    bool begun = false;    // the section line is out
    long skip = 0;         // records still to pass over (the start of a -t / -T tail)
};

bool open_file(Output& out, int extra_flags) {
    out.file.reset(open(out.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | extra_flags, 0600));
    if (!out.file.ok()) return false;
    struct stat st;
    out.written = fstat(out.file.get(), &st) == 0 ? st.st_size : 0;
    out.fd = out.file.get();
    return true;
}

bool flush(Output& out) {
    bool ok = write_all(out.fd, out.pending.data(), out.pending.size());
    out.written += static_cast<long long>(out.pending.size());
    out.pending.clear();
    return ok;
}

std::string rotated_name(const Output& out, int n) {
    if (n == 0) return out.path;
    const int digits = static_cast<int>(std::to_string(out.max_rotated).size());
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".%0*d", digits, n);
    return out.path + suffix;
}

// FILE.(n-1) becomes FILE.n down to FILE becoming FILE.1; a new FILE begins.
bool rotate(Output& out) {
    out.file.reset();
    for (int n = out.max_rotated; n > 0; n--) {
        std::string from = rotated_name(out, n - 1), to = rotated_name(out, n);
        if (rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT)
            fprintf(stderr, "logcat: cannot rename %s to %s: %s\n", from.c_str(), to.c_str(), strerror(errno));
    }
    // With no rotated files kept, the file itself starts again empty.
    if (!open_file(out, O_TRUNC)) {
        fprintf(stderr, "couldn't open output file: %s: %s\n", out.path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// One formatted record; the file is rotated once it holds the limit.
bool put(Output& out, const std::string& text) {
    out.pending += text;
    if (out.limit > 0 && out.written + static_cast<long long>(out.pending.size()) >= out.limit)
        return flush(out) && rotate(out);
    return out.pending.size() <= 65536 || flush(out);
}

// Prints the complete records between `*offset` and the end of the store.
bool drain(const Options& o, Output& output, off_t* offset, std::string* partial) {
    unique_fd fd(open(device_path(platform_host::kLogStore), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return errno == ENOENT;  // nothing logged yet
    struct stat st;
    if (fstat(fd.get(), &st) == 0 && st.st_size < *offset) {  // cleared meanwhile: start over
        *offset = 0;
        partial->clear();
    }
    char buf[65536];
    std::string text;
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
                // The phone's logcat names the buffer before the first record it
                // reads from it, whether the filters then show that record or not.
                if (!output.begun) {
                    output.begun = true;
                    if (!put(output, "--------- beginning of main\n")) return false;
                }
                if (output.skip > 0) {
                    output.skip--;
                } else if (wanted(o, rec)) {
                    text.clear();
                    platform_host::format_log_record(rec, o.format, text);
                    if (!put(output, text)) return false;
                }
            } else {
                fprintf(stderr, "logcat: malformed record in the log store skipped\n");
            }
            start = nl + 1;
        }
        partial->erase(0, start);
    }
    return flush(output);
}

// The complete records the store holds now.
long count_records() {
    std::string text;
    unique_fd fd(open(device_path(platform_host::kLogStore), O_RDONLY | O_CLOEXEC));
    char buf[65536];
    ssize_t n;
    while (fd.ok() && ((n = read(fd.get(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    long count = 0;
    LogRecord rec;
    for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        if (platform_host::parse_log_record(text.substr(start, nl - start), &rec)) count++;
    return count;
}

constexpr useconds_t kFollowLingerUs = 10000;

int follow(const Options& o, Output& output) {
    device_path_buf store = device_path(platform_host::kLogStore);
    std::string dir(store.c_str());
    dir.resize(dir.rfind('/'));
    unique_fd in(inotify_init1(IN_CLOEXEC));
    if (in.ok()) inotify_add_watch(in.get(), dir.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO);

    off_t offset = 0;
    std::string partial;
    for (;;) {
        if (!drain(o, output, &offset, &partial)) return 1;
        // The watch wakes us at once; the time-out covers a store directory made later.
        pollfd p{in.get(), POLLIN, 0};
        if (poll(&p, in.ok() ? 1 : 0, 500) > 0) {
            char ev[4096];
            ssize_t ignored = read(in.get(), ev, sizeof ev);
            (void)ignored;
            // A burst of records is taken in one read a moment later, not one
            // wake-up per stored batch: the writers' processors stay theirs.
            usleep(kFollowLingerUs);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    int opt;
    while ((opt = getopt(argc, argv, "cdsv:f:r:n:t:T:")) != -1) {
        switch (opt) {
            case 'c': o.clear = true; break;
            case 't':
            case 'T':
                // A count only; the phone's logcat takes 0 as 1 (and a time, which this one does not).
                if (optarg[0] == '\0' || strspn(optarg, "0123456789") != strlen(optarg) || strlen(optarg) > 9) {
                    fprintf(stderr, "Invalid parameter to -%c\n", opt);
                    usage();
                    return 1;
                }
                o.tail = atol(optarg);
                if (o.tail == 0) {
                    fprintf(stderr, "WARNING: -%c %s invalid, setting to 1\n", opt, optarg);
                    o.tail = 1;
                }
                if (opt == 't') o.dump = true;
                break;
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
            case 'r':
            case 'n': {
                char* end = nullptr;
                errno = 0;
                long v = strtol(optarg, &end, 10);
                if (!isdigit(static_cast<unsigned char>(optarg[0])) || *end != '\0' || errno != 0 || v > INT_MAX) {
                    fprintf(stderr, "Invalid parameter to -%c\n", opt);
                    usage();
                    return 1;
                }
                if (opt == 'r')
                    o.rotate_kbytes = v;
                else
                    o.max_rotated = static_cast<int>(v);
                break;
            }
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
    if (o.rotate_kbytes > 0 && o.out_file == nullptr) {
        fprintf(stderr, "-r requires -f as well\n");
        usage();
        return 1;
    }
    if (device_root()[0] == '\0') {
        fprintf(stderr, "logcat: DEVICE_ROOT is not set: no simulated phone to read\n");
        return 1;
    }
    // The log service stores records a moment after they were sent: what was
    // sent before logcat started is in the store before it reads (or clears) it.
    if (!platform_host::sync_log())
        fprintf(stderr, "logcat: the log service did not answer: its latest records may be missing\n");
    if (o.clear) {
        int fd = open(device_path(platform_host::kLogStore), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) close(fd);
        return 0;
    }
    signal(SIGPIPE, SIG_DFL);

    Output output;
    if (o.out_file) {
        output.path = tool_path(o.out_file).c_str();
        output.limit = o.rotate_kbytes * 1024;
        output.max_rotated = o.max_rotated;
        if (!open_file(output, 0)) {
            fprintf(stderr, "couldn't open output file: %s: %s\n", o.out_file, strerror(errno));
            return 1;
        }
    }
    if (o.tail > 0) output.skip = std::max(0L, count_records() - o.tail);
    if (o.dump) {
        off_t offset = 0;
        std::string partial;
        return drain(o, output, &offset, &partial) ? 0 : 1;
    }
    return follow(o, output);
}
