// The calibration step against its corner cases and against synthetic physics:
// samples made here from a known true offset and known orientations plus
// small zero-mean noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dynamic_cali.h"

namespace {

using Vec = std::array<float, 3>;

std::vector<std::string> g_logged;

void capture_log(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_logged.emplace_back(buf);
}

// Samples of a device moved between still orientations: gravity `g` plus the
// true offset on Z plus uniform zero-mean noise. Only + and * on floats and an
// integer generator, so every target makes the same samples.
class Scene {
public:
    Scene(float offset, float noise, unsigned seed) : offset_(offset), noise_(noise), rng_(seed) {}

    // Turns from the last orientation to `g` over `move` samples, then lies
    // still for `n` samples. A turn to the other side goes over the Y axis.
    Scene& still(Vec g, int n, int move = 8) {
        if (move > 0 && !samples_.empty()) {
            if (dot(last_, g) < 0) {
                const Vec side{0, 1, 0};
                rotate(side, move / 2);
                rotate(g, move - move / 2);
            } else {
                rotate(g, move);
            }
        }
        for (int i = 0; i < n; i++) push(g);
        last_ = g;
        return *this;
    }
    // A slow turn to `g` over `n` samples, still all the way.
    Scene& glide(Vec g, int n) {
        rotate(g, n);
        return *this;
    }
    const std::vector<Vec>& samples() const { return samples_; }

private:
    static float dot(Vec a, Vec b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
    // Along the great circle (normalised straight line) from the last orientation.
    void rotate(Vec to, int steps) {
        const Vec from = last_;
        for (int i = 1; i <= steps; i++) {
            const float t = static_cast<float>(i) / static_cast<float>(steps);
            Vec p;
            for (int a = 0; a < 3; a++) p[a] = from[a] + (to[a] - from[a]) * t;
            const float len = std::sqrt(dot(p, p));
            for (float& c : p) c /= len;
            push(p);
        }
        last_ = to;
    }
    float noise() { return noise_ * (static_cast<float>(rng_() % 2001) - 1000) / 1000; }
    void push(Vec g) { samples_.push_back({g[0] + noise(), g[1] + noise(), g[2] + offset_ + noise()}); }

    float offset_, noise_;
    std::mt19937 rng_;
    Vec last_{0, 0, 1};
    std::vector<Vec> samples_;
};

const Vec kUp{0, 0, 1};
const Vec kDown{0, 0, -1};

// Feeds samples; records every return value and the last record.
struct Fed {
    std::vector<int> results;
    std::vector<float> valid;  // new valid offsets, in order
    CaliOutput out{};
};

Fed feed(CaliState* st, const std::vector<Vec>& samples) {
    Fed r;
    for (Vec s : samples) {
        int rc = cali_step(st, s.data(), &r.out);
        r.results.push_back(rc);
        if (rc == 2) r.valid.push_back(r.out.valid_offset);
    }
    return r;
}

// A state as after a restored offset file: reset, no first-flip shortcut.
CaliState after_restore() {
    CaliState st;
    cali_power_on(&st, capture_log);
    st.reset_request = 1;
    return st;
}

// A full still-looking window at `m` with an alternating spread of `spread`,
// the filter sitting on `m`, and the window index at 20 so that the next call
// stores nothing.
CaliState window_at(Vec m, float spread) {
    CaliState st;
    cali_power_on(&st, capture_log);
    st.no_file = 0;
    for (int a = 0; a < 3; a++) {
        for (int i = 0; i < CALI_WINDOW; i++) st.window[a][i] = m[a] + (i % 2 ? spread : -spread);
        st.filter[a].f = m[a];
    }
    st.window_index = CALI_WINDOW;
    st.window_full = 1;
    return st;
}

class DynamicCali : public ::testing::Test {
protected:
    void SetUp() override { g_logged.clear(); }
};

TEST(DynamicCaliZmap, FollowsItsThreeRangesAndJoinsThem) {
    struct Case {
        float w;
        float expected;
    } cases[] = {
        {0.10f, 0.0316228f},  {0.15f, 0.0580948f},   {0.1501f, 0.0584212f}, {0.225f, 0.3029086f},
        {0.30f, 0.5477226f},  {0.3001f, 0.5478138f}, {1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const float x = std::sqrt(1 - c.w);  // w = 1 - x^2
        EXPECT_NEAR(cali_zmap(x, 0, 1), c.expected, 2e-6) << "w = " << c.w;
        EXPECT_NEAR(cali_zmap(0, x, -1), -c.expected, 2e-6) << "w = " << c.w;
    }
    // w is |1 - x^2 - y^2|: a vector longer than 1 g maps like a shorter one.
    EXPECT_NEAR(cali_zmap(1.0f, std::sqrt(0.5f), 1), std::sqrt(0.5f), 1e-6);

    // The sign source: zero and below give a negative result.
    EXPECT_LT(cali_zmap(0, 0, 0), 0);
    EXPECT_LT(cali_zmap(0, 0, -1e-9f), 0);
    EXPECT_GT(cali_zmap(0, 0, 1e-9f), 0);

    // No step at either end of the blend.
    for (float edge : {0.15f, 0.3f}) {
        const float below = cali_zmap(std::sqrt(1 - (edge - 1e-5f)), 0, 1);
        const float above = cali_zmap(std::sqrt(1 - (edge + 1e-5f)), 0, 1);
        EXPECT_NEAR(below, above, 1e-4) << "at w = " << edge;
    }
}

TEST_F(DynamicCali, OutputAndClampBeforeTheWindowIsFull) {
    struct Case {
        Vec in;
        float corrected;
        int rc;
    } cases[] = {
        {{0, 0, 1}, 1.0f, 0},            // lying flat, offset 0: sqrt(1)
        {{0.6f, 0, -0.3f}, -0.8f, 0},    // rebuilt from X and Y, sign from Z
        {{1.3f, 0, 0.2f}, 0.5f, 0},      // |(1.3, 0, 0.83)| > 1.4
    };
    for (const Case& c : cases) {
        CaliState st;
        cali_power_on(&st, capture_log);
        Vec s = c.in;
        CaliOutput out{};
        EXPECT_EQ(cali_step(&st, s.data(), &out), c.rc);
        EXPECT_EQ(s, c.in) << "the first sample passes the filter unchanged";
        EXPECT_NEAR(out.corrected_z, c.corrected, 1e-6);
        EXPECT_EQ(out.valid_offset, 0);
    }
}

TEST_F(DynamicCali, CorrectedZOfAFullWindow) {
    struct Case {
        Vec at;
        float spread;
        float z_offset;
        float corrected;
    } cases[] = {
        {{0, 0, 1}, 0.001f, 0.0f, 1.0f},           // still, offset 0: sqrt(1)
        {{0, 0, 1.1f}, 0.2f, 0.1f, 1.0f},          // moving: z - offset
        {{0, 0, 0.3f}, 0.2f, 0.1f, 0.5f},          // moving, |(0, 0, 0.2)| < 0.6
        {{1.0f, 0, 1.1f}, 0.2f, 0.1f, 0.5f},       // moving, |(1, 0, 1)| = 1.41 > 1.4
    };
    for (const Case& c : cases) {
        CaliState st = window_at(c.at, c.spread);
        st.z_offset = c.z_offset;
        Vec s = c.at;
        CaliOutput out{};
        cali_step(&st, s.data(), &out);
        EXPECT_NEAR(out.corrected_z, c.corrected, 1e-5) << c.at[0] << " " << c.at[2];
    }
}

TEST_F(DynamicCali, StillnessNeedsSomeButLittleVariance) {
    struct Case {
        float spread;
        int still_before;
        int still_after;
    } cases[] = {
        {0.0f, 5, 0},    // V exactly 0: a stuck sensor counts as moving
        {0.2f, 5, 0},    // V = 0.042 > 0.02: moving
        {1e-4f, 0, 1},   // tiny noise: still
        {0.13f, 0, 1},   // V = 20/19 * 0.0169 = 0.0178: still
        {0.14f, 0, 0},   // V = 20/19 * 0.0196 = 0.0206: moving
        {1e-4f, 9, 10},  // reaches 10
        {1e-4f, 10, 10}, // and stays there
    };
    for (const Case& c : cases) {
        CaliState st = window_at({0, 0, 1}, c.spread);
        st.still_count = c.still_before;
        st.prev[2] = 1;  // a previous window, so the still path stays in its own orientation
        st.tilt_n = 7;
        Vec s{0, 0, 1};
        CaliOutput out{};
        cali_step(&st, s.data(), &out);
        EXPECT_EQ(st.still_count, c.still_after) << "spread " << c.spread << " from " << c.still_before;
        if (c.still_after == 0) {
            EXPECT_EQ(st.tilt_n, 0) << "moving clears the slow-tilt accumulators";
        }
    }
}

TEST_F(DynamicCali, FiveFlipsGiveOneValidOffset) {
    for (float offset : {0.08f, -0.12f, 0.0f + 0.031f}) {
        CaliState st = after_restore();
        Scene scene(offset, 0.004f, 7);
        scene.still(kUp, 60);
        for (int flip = 0; flip < 5; flip++) scene.still(flip % 2 ? kUp : kDown, 60);
        Fed r = feed(&st, scene.samples());

        ASSERT_EQ(r.valid.size(), 1u) << "offset " << offset;
        EXPECT_NEAR(r.valid[0], offset, 0.005);
        EXPECT_EQ(st.direction, -1) << "face down after the last flip";
        EXPECT_EQ(st.candidate_count, 0);
        EXPECT_NEAR(r.out.corrected_z, -1.0f, 0.01);
    }
}

TEST_F(DynamicCali, FewerThanFiveFlipsGiveNone) {
    CaliState st = after_restore();
    Scene scene(0.05f, 0.004f, 3);
    scene.still(kUp, 60);
    for (int flip = 0; flip < 4; flip++) scene.still(flip % 2 ? kUp : kDown, 60);
    Fed r = feed(&st, scene.samples());
    EXPECT_TRUE(r.valid.empty());
    EXPECT_EQ(st.candidate_count, 4);
    // Each estimate alone is off by the start of the next turn that still
    // looked still; the trimmed mean of five evens that out.
    for (int i = 0; i < 4; i++) EXPECT_NEAR(st.candidates[i], 0.05f, 0.04) << i;
    EXPECT_EQ(st.direction, 1) << "face up after four flips";
}

TEST_F(DynamicCali, FirstFlipWithoutOffsetFileGivesSlotZeroAtOnce) {
    CaliState st;
    cali_power_on(&st, capture_log);
    Scene scene(0.1f, 0.004f, 11);
    scene.still(kUp, 60);
    Fed before = feed(&st, scene.samples());
    EXPECT_TRUE(before.valid.empty());
    EXPECT_EQ(st.first_flip_pending, 1);
    EXPECT_NEAR(before.out.z_offset, 0.1f, 0.005) << "face up assumed";
    ASSERT_FALSE(g_logged.empty());
    EXPECT_EQ(g_logged[0].rfind("calvix dynamicCali no aoz file, default z up, zOffset = 0.1", 0), 0u) << g_logged[0];

    Scene flip(0.1f, 0.004f, 12);
    flip.still(kUp, 0).still(kDown, 60);
    Fed after = feed(&st, flip.samples());
    ASSERT_EQ(after.valid.size(), 1u);
    EXPECT_NEAR(after.valid[0], 0.1f, 0.005);
    EXPECT_EQ(after.valid[0], st.candidates[0]);
    EXPECT_EQ(st.first_flip_pending, 0);
    EXPECT_EQ(st.candidate_count, 1);
    EXPECT_EQ(g_logged.back().rfind("calvix there is no aoz file, use the first flip offset validOffset = 0.", 0), 0u)
        << g_logged.back();
}

TEST_F(DynamicCali, FirstWindowWithOffsetFileGuessesFromItsSide) {
    struct Case {
        Vec g;
        float expected;
        const char* line;
    } cases[] = {
        {kUp, 0.05f, "calvix dynamicCali there is aoz file z up\n"},
        {kDown, 0.05f, "calvix dynamicCali there is aoz file z down\n"},
        {{0.6f, 0, 0.8f}, 0.0f, "calvix dynamicCali there is aoz file default zOffset = 0.000000\n"},  // tilted
    };
    for (const Case& c : cases) {
        g_logged.clear();
        CaliState st = after_restore();
        Scene scene(0.05f, 0.004f, 5);
        scene.still(c.g, 60, 0);
        Fed r = feed(&st, scene.samples());
        EXPECT_NEAR(st.z_offset, c.expected, 0.005);
        ASSERT_EQ(g_logged.size(), 1u);
        EXPECT_EQ(g_logged[0], c.line);
        EXPECT_TRUE(r.valid.empty());
    }
}

TEST_F(DynamicCali, GlitchForgetsThePreviousWindowWithoutWritingTheRecord) {
    CaliState st = after_restore();
    Scene scene(0.0f, 0.004f, 9);
    scene.still({0, 0, 1.3f}, 60).still({0, 0, -1.4f}, 40, 0);  // an instant jump
    const auto& s = scene.samples();
    Fed r = feed(&st, s);
    // The first still window at -1.4 is 2.7 g away: P is forgotten, 0 returned,
    // and the record keeps the values of the call before.
    auto glitch = std::find(r.results.begin() + 60, r.results.end(), 0);
    ASSERT_NE(glitch, r.results.end());

    CaliState twin = after_restore();
    const size_t at = static_cast<size_t>(glitch - r.results.begin());
    CaliOutput out{};
    for (size_t i = 0; i < at; i++) {
        Vec v = s[i];
        cali_step(&twin, v.data(), &out);
    }
    CaliOutput sentinel{7, 7, 7};
    Vec v = s[at];
    EXPECT_EQ(cali_step(&twin, v.data(), &sentinel), 0);
    EXPECT_EQ(sentinel.z_offset, 7);
    EXPECT_EQ(sentinel.corrected_z, 7);
    EXPECT_EQ(twin.prev[0], 0);
    EXPECT_EQ(twin.prev[2], 0);

    // The next still window starts over as a first window.
    Vec next = s[at + 1];
    cali_step(&twin, next.data(), &out);
    EXPECT_NEAR(twin.prev[2], -1.4f, 0.01);
}

TEST_F(DynamicCali, SlowTiltGivesCandidatesFromItsTurns) {
    CaliState st = after_restore();
    Scene scene(0.06f, 0.002f, 21);
    scene.still(kUp, 60).glide({0, 0.8f, 0.6f}, 300).glide({0, 0.98f, 0.2f}, 300).glide(kUp, 600);
    Fed r = feed(&st, scene.samples());
    EXPECT_TRUE(r.valid.empty());
    ASSERT_EQ(st.candidate_count, 4) << "a turn reference every 0.3 g of Z, down and back up";
    for (int i = 0; i < st.candidate_count; i++) EXPECT_NEAR(st.candidates[i], 0.06f, 0.005) << i;
}

TEST_F(DynamicCali, LongStillWindowAddsACandidate) {
    CaliState st = after_restore();
    Scene scene(-0.07f, 0.004f, 13);
    scene.still(kUp, 60).still(kDown, 40);
    feed(&st, scene.samples());
    ASSERT_EQ(st.candidate_count, 1);

    Scene lie(-0.07f, 0.004f, 14);
    lie.still(kDown, 0).still(kDown, 520);
    feed(&st, lie.samples());
    EXPECT_EQ(st.candidate_count, 2);
    EXPECT_NEAR(st.candidates[1], -0.07f, 0.005) << "face down: mean Z + sqrt(r)";
    EXPECT_LT(st.tilt_n, 100) << "the accumulators start again";
}

TEST_F(DynamicCali, ResetKeepsTheFilterAndTheFirstFlipFlagOnly) {
    CaliState st;
    memset(&st, 0x3f, sizeof st);  // every field non-zero
    st.log = capture_log;
    st.face_up = -1;
    st.default_z_offset = 0.0f;
    st.reset_request = 1;
    st.first_flip_pending = 1;
    st.filter[0] = {0.1f, 0.02f, 0.04f};

    CaliState twin;
    cali_power_on(&twin, capture_log);
    memcpy(twin.filter, st.filter, sizeof st.filter);

    Vec a{0.1f, 0.2f, 0.9f}, b = a;
    CaliOutput out_a{}, out_b{};
    cali_step(&st, a.data(), &out_a);
    cali_step(&twin, b.data(), &out_b);
    EXPECT_EQ(a, b) << "the filter went on from where it was";
    EXPECT_EQ(memcmp(st.filter, twin.filter, sizeof st.filter), 0);
    EXPECT_EQ(st.first_flip_pending, 1);
    EXPECT_EQ(st.face_up, -1);

    EXPECT_EQ(st.reset_request, 0);
    EXPECT_EQ(st.no_file, 0);
    EXPECT_EQ(st.window_index, 1);
    EXPECT_EQ(st.window_full, 0);
    EXPECT_EQ(st.still_count, 0);
    EXPECT_EQ(st.direction, 0);
    EXPECT_EQ(st.z_offset, 0.0f);
    EXPECT_EQ(st.tilt_n, 0);
    EXPECT_EQ(st.turn, 0);
    EXPECT_EQ(st.candidate_count, 0);
    for (int a2 = 0; a2 < 3; a2++) {
        EXPECT_EQ(st.window[a2][0], a[static_cast<size_t>(a2)]);
        for (int i = 1; i < CALI_WINDOW; i++) EXPECT_EQ(st.window[a2][i], 0) << a2 << " " << i;
        EXPECT_EQ(st.prev[a2], 0);
        EXPECT_EQ(st.sum[a2], 0);
        EXPECT_EQ(st.sum_sq[a2], 0);
        EXPECT_EQ(st.zmax_sample[a2], 0);
        EXPECT_EQ(st.zmin_sample[a2], 0);
    }
    for (float c : st.candidates) EXPECT_EQ(c, 0);
}

TEST_F(DynamicCali, WindowIndexSkipsOneSampleAfterTwenty) {
    CaliState st;
    cali_power_on(&st, nullptr);
    CaliOutput out{};
    for (int i = 0; i < 20; i++) {
        Vec s{0, 0, 1};
        cali_step(&st, s.data(), &out);
    }
    EXPECT_EQ(st.window_index, 20);
    EXPECT_EQ(st.window_full, 1);
    const float before = st.window[2][0];
    Vec s{0, 0, 3};
    cali_step(&st, s.data(), &out);
    EXPECT_EQ(st.window_index, 0);
    EXPECT_EQ(st.window[2][0], before) << "the 21st sample is not stored";
    Vec t{0, 0, 3};
    cali_step(&st, t.data(), &out);
    EXPECT_EQ(st.window_index, 1);
    EXPECT_EQ(st.window[2][0], t[2]);
}

// Every output of a scripted scene, bit for bit: recorded on the host build,
// the armhf build under qemu must give the same single-precision results.
TEST_F(DynamicCali, SameBitsOnEveryTarget) {
    CaliState st = after_restore();
    Scene scene(0.09f, 0.005f, 1234);
    scene.still(kUp, 60);
    for (int flip = 0; flip < 5; flip++) scene.still(flip % 2 ? kUp : kDown, 50);
    scene.glide({0, 0.6f, -0.8f}, 200);
    uint32_t hash = 2166136261u;
    auto mix = [&](float f) {
        uint32_t u;
        memcpy(&u, &f, sizeof u);
        hash = (hash ^ u) * 16777619u;
    };
    for (Vec s : scene.samples()) {
        CaliOutput out{};
        mix(static_cast<float>(cali_step(&st, s.data(), &out)));
        for (float f : s) mix(f);
        mix(out.z_offset);
        mix(out.valid_offset);
        mix(out.corrected_z);
    }
    EXPECT_EQ(hash, 0x3f444f81u) << std::hex << hash;
}

}  // namespace
