// What the stored runs say: yields per step and per station over a time
// range, the slowest steps, the phones that failed; as text, as an HTML page
// with its plots drawn as inline SVG, and exported as CSV or JUnit XML.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "store.h"

namespace linestation {

struct TimeRange {
    int64_t since_ms = 0;
    int64_t until_ms = INT64_MAX;
};

// "2026-12-21", "2026-12-21T14:05[:30]" (UTC) or "@1766325900" (seconds).
bool parse_time(const std::string& text, int64_t* ms);

struct StepYield {
    std::string name;
    int64_t runs = 0, passed = 0;
    double mean_ms = 0, max_ms = 0;
};
struct StationYield {
    std::string station;
    int64_t phones = 0, passed = 0;
};
struct SlowStep {
    std::string name, phone, station;
    double ms = 0;
};
struct FailedPhone {
    std::string phone, serial, station, status, first_failure;
    int64_t started_ms = 0;
};
struct Report {
    TimeRange range;
    std::vector<StepYield> steps;
    std::vector<StationYield> stations;
    std::vector<SlowStep> slowest;
    std::vector<FailedPhone> failed;
};

int build_report(Store* store, const TimeRange& range, Report* out);
void print_report(FILE* out, const Report& r);
std::string html_report(const Report& r);

// Every stored step of the range, one row each (CSV with a header line), or
// one test suite per run (JUnit XML). 0, or -1 (the store's error).
int export_csv(Store* store, const TimeRange& range, std::string* out);
int export_junit(Store* store, const TimeRange& range, std::string* out);

std::string csv_field(const std::string& v);
std::string xml_escape(const std::string& v);

}  // namespace linestation
