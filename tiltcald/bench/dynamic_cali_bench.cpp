// The cost of one calibration step, beside the cost of the clock read the
// daemon makes every cycle anyway.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <random>
#include <vector>

#include "dynamic_cali.h"

namespace {

struct Sample {
    float v[3];
};

// 50 Hz samples: still face up, or turned over every second.
std::vector<Sample> stream(bool flips) {
    std::mt19937 rng(1);
    auto noise = [&] { return 0.004f * (static_cast<float>(rng() % 2001) - 1000) / 1000; };
    std::vector<Sample> s;
    for (int i = 0; i < 5000; i++) {
        const double turn = flips ? M_PI * ((i / 50) % 2) : 0;
        s.push_back({{noise(), static_cast<float>(std::sin(turn)) + noise(),
                      static_cast<float>(std::cos(turn)) + 0.05f + noise()}});
    }
    return s;
}

void run(benchmark::State& state, bool flips) {
    const std::vector<Sample> samples = stream(flips);
    CaliState st;
    cali_power_on(&st, nullptr);
    CaliOutput out{};
    size_t i = 0;
    for (auto _ : state) {
        Sample s = samples[i];
        benchmark::DoNotOptimize(cali_step(&st, s.v, &out));
        benchmark::DoNotOptimize(out);
        if (++i == samples.size()) i = 0;
    }
}

void BM_dynamicCali_still(benchmark::State& state) { run(state, false); }
void BM_dynamicCali_flips(benchmark::State& state) { run(state, true); }

void BM_reference_clock_gettime(benchmark::State& state) {
    timespec ts;
    for (auto _ : state) {
        clock_gettime(CLOCK_MONOTONIC, &ts);
        benchmark::DoNotOptimize(ts);
    }
}

}  // namespace

BENCHMARK(BM_dynamicCali_still);
BENCHMARK(BM_dynamicCali_flips);
BENCHMARK(BM_reference_clock_gettime);
BENCHMARK_MAIN();
