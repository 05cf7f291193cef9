// Figures of the benchmarks: percentiles of a series of timings, and the
// "--summary" lines that scripts/bench collects into one table:
//   summary<TAB>job<TAB>ours<TAB>floor<TAB>ratio<TAB>goal<TAB>met
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

struct Spread {
    double p50 = 0, p99 = 0, max = 0;
    size_t n = 0;
};

// Median, 99th percentile and largest of the values (sorts them).
inline Spread spread(std::vector<double>& v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.n = v.size();
    s.p50 = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    s.max = v.back();
    return s;
}

inline bool summary_wanted(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--summary") == 0) return true;
    return false;
}

// "p50 21.3 µs" (or ms, with `unit` "ms").
inline std::string figure(const char* what, double value, const char* unit = "µs") {
    char buf[64];
    snprintf(buf, sizeof buf, "%s %.*f %s", what, value < 10 ? 2 : 1, value, unit);
    return buf;
}

inline std::string ratio_text(double ratio) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.2f×", ratio);
    return buf;
}

// One row: ours against the floor, met when the ratio stays within goal_ratio.
inline void summary_row(const std::string& job, const std::string& ours, const std::string& floor, double ratio,
                        double goal_ratio) {
    char goal[32];
    snprintf(goal, sizeof goal, "≤ %g×", goal_ratio);
    printf("summary\t%s\t%s\t%s\t%s\t%s\t%s\n", job.c_str(), ours.c_str(), floor.c_str(), ratio_text(ratio).c_str(),
           goal, ratio <= goal_ratio ? "yes" : "no");
}

// A row whose goal is a figure of its own (a limit in µs, a share), not a ratio.
inline void summary_row_text(const std::string& job, const std::string& ours, const std::string& floor,
                             const std::string& ratio, const std::string& goal, bool met) {
    printf("summary\t%s\t%s\t%s\t%s\t%s\t%s\n", job.c_str(), ours.c_str(), floor.c_str(), ratio.c_str(), goal.c_str(),
           met ? "yes" : "no");
}

}  // namespace testsupport
