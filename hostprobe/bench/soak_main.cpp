// The PC link's soak: mixed requests (valid, random, cut short, longer than
// the daemon reads, up to 1 MiB) from the PC side through the engineering
// service stand-in to hostprobe, in a phone tree of its own. Every answer is
// checked; the resident sizes of both and the longest request are reported.
// Needs root (a network namespace of its own):
//   sudo build/host/bin/hostprobe_soak [REQUESTS [SEED]]
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "soak.h"
#include "testsupport/testsupport.h"

namespace {

// What a running daemon may leave in /data: the debug-log file within its
// rule, the log capture within its rotation.
void report_files(const std::string& root) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root + "/data", ec))
        if (e.is_regular_file(ec)) printf("  %-28s %10ju bytes\n", e.path().filename().c_str(), e.file_size(ec));
}

}  // namespace

int main(int argc, char** argv) {
    hpsoak::Options opt;
    if (argc > 1) opt.requests = atol(argv[1]);
    if (argc > 2) opt.seed = static_cast<uint32_t>(strtoul(argv[2], nullptr, 10));
    if (argc > 3 || opt.requests <= 0) {
        fprintf(stderr, "usage: hostprobe_soak [REQUESTS [SEED]]\n");
        return 2;
    }
    opt.progress_every = 10000;
    if (unshare(CLONE_NEWNET) != 0) {
        fprintf(stderr, "hostprobe_soak: needs root for a network namespace of its own: %s\n", strerror(errno));
        return 1;
    }
    const char* tmp = getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/hostprobe-soak.XXXXXX";
    if (mkdtemp(root.data()) == nullptr) {
        fprintf(stderr, "hostprobe_soak: no temporary directory: %s\n", strerror(errno));
        return 1;
    }
    setenv("DEVICE_ROOT", root.c_str(), 1);
    int rc = 1;
    if (testsupport::run({testsupport::program_path("devsim"), "init", root}).status != 0) {
        fprintf(stderr, "hostprobe_soak: devsim init failed\n");
    } else {
        hpsoak::Figures f;
        std::string why;
        hpsoak::Link link;
        if (!link.start(root, &why)) {
            fprintf(stderr, "hostprobe_soak: %s\n", why.c_str());
        } else {
            hpsoak::run(link, opt, &f);
            printf("requests      %ld in %.1f s: %ld valid, %ld random, %ld short, %ld cut short, %ld oversized (%ld of 1 MiB)\n",
                   f.requests, f.seconds, f.valid, f.random, f.short_ones, f.cut, f.oversized, f.megabyte);
            printf("wrong answers %ld\n", f.wrong);
            for (const std::string& w : f.first_wrong) printf("  %s\n", w.c_str());
            printf("longest       %lld ms (request %ld); the daemon's shortest time-out is 3000 ms\n", f.longest_ms,
                   f.longest_at);
            printf("hostprobe     RSS %ld KiB after the warm-up, %ld KiB at the end, %ld KiB at most\n",
                   f.rss_hostprobe_start, f.rss_hostprobe_end, f.rss_hostprobe_max);
            printf("engservice    RSS %ld KiB after the warm-up, %ld KiB at the end, %ld KiB at most\n",
                   f.rss_engservice_start, f.rss_engservice_end, f.rss_engservice_max);
            printf("files in /data at the end:\n");
            report_files(root);
            const bool flat = f.rss_hostprobe_end - f.rss_hostprobe_start <= 512 &&
                              f.rss_engservice_end - f.rss_engservice_start <= 512;
            rc = f.wrong == 0 && f.longest_ms < 3000 && flat ? 0 : 1;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}
