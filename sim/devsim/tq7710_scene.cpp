/*
 * Turns orientation segments into a text stream of accelerometer samples and stores it in the
 * state of the named model. Options come first, then the segments in order, because each one
 * continues from the angle that the one before left in the shared Scene. Nothing is stored until
 * every argument has parsed, so a usage error leaves the previous scene in place.
 */
#include "tq7710_scene.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "commands.h"
#include "sim/model.h"

namespace devsim {
namespace {

const int kRate = 50;       // samples per second, the daemon's 20 ms period
const int kTurnSamples = 8;  // a quick turn between two still orientations

struct Scene {
    double offset = 0.05;  // true Z offset, g
    double noise = 0.004;  // noise amplitude, g (uniform, zero mean)
    unsigned seed = 1;
    std::string at_end = "hold";
    double angle = 0;  // current orientation: degrees about X, 0 = face up
    bool started = false;
    std::string text;
    std::mt19937 rng;
};

// The remainder is 0..2000, so the factor runs from -1 to 1 in steps of 0.001; 0.004 g moves a
// sample by about 4 counts at most.
double noise(Scene& s) { return s.noise * (static_cast<double>(s.rng() % 2001) - 1000) / 1000; }

// Appends one "x y z" line in counts of 1024 per g. Without noise, 90 degrees and an offset of
// 0.05 give "0 1024 51".
void push(Scene& s, double deg) {
    const double a = deg * M_PI / 180;
    const long x = std::lround(1024 * noise(s));
    const long y = std::lround(1024 * (std::sin(a) + noise(s)));
    const long z = std::lround(1024 * (std::cos(a) + s.offset + noise(s)));
    s.text += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\n";
    s.angle = deg;
}

// From 0 to 180 in 8 samples this pushes 22.5, 45 and so on up to 180. With 0 samples the angle
// stays as it was.
void turn(Scene& s, double to, int samples) {
    const double from = s.angle;
    for (int i = 1; i <= samples; i++) push(s, from + (to - from) * i / samples);
}

bool parse_number(const std::string& text, double* v) {
    char* end = nullptr;
    errno = 0;
    *v = strtod(text.c_str(), &end);
    return errno == 0 && end != text.c_str() && *end == '\0' && std::isfinite(*v);
}

// up:S, down:S, DEG:S (still), glide:DEG:S (a slow turn, still all the way).
bool add_segment(Scene& s, const std::string& seg) {
    const bool glide = seg.rfind("glide:", 0) == 0;
    const std::string rest = glide ? seg.substr(6) : seg;
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string where = rest.substr(0, colon);
    double deg, seconds;
    if (where == "up")
        deg = 0;
    else if (where == "down")
        deg = 180;
    else if (!parse_number(where, &deg))
        return false;
    // The limit of one hour also bounds n, to 180000 samples.
    if (!parse_number(rest.substr(colon + 1), &seconds) || seconds < 0 || seconds > 3600) return false;
    const int n = static_cast<int>(std::lround(seconds * kRate));
    if (glide) {
        turn(s, deg, n);
    } else {
        // The turn comes on top of the segment's own time: "up:1 down:1" gives 50 + 8 + 50
        // samples. A first segment has nothing to turn from and starts at its angle.
        if (s.started && deg != s.angle) turn(s, deg, kTurnSamples);
        s.angle = deg;
        for (int i = 0; i < n; i++) push(s, deg);
    }
    s.started = true;
    return true;
}

}  // namespace

int tq7710_command(const std::vector<std::string>& args) { return scene_command("tq7710", args); }

int scene_command(const char* model, const std::vector<std::string>& args) {
    if (args.empty() || args[0] != "scene") {
        command_usage(model);
        return 2;
    }
    Scene s;
    size_t i = 1;
    // Only a double dash marks an option, so a negative angle such as "-30:2" is taken as a
    // segment.
    for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
        double v;
        const std::string& opt = args[i];
        const std::string& val = args[i + 1];
        if (opt == "--end" && (val == "hold" || val == "fail")) {
            s.at_end = val;
        } else if (!parse_number(val, &v)) {
            fprintf(stderr, "devsim: %s needs a number, not %s\n", opt.c_str(), val.c_str());
            return 2;
        } else if (opt == "--offset") {
            s.offset = v;
        } else if (opt == "--noise" && v >= 0) {
            s.noise = v;
        } else if (opt == "--seed" && v >= 0) {
            s.seed = static_cast<unsigned>(v);
        } else {
            fprintf(stderr, "devsim: bad option %s %s\n", opt.c_str(), val.c_str());
            return 2;
        }
    }
    // Seeded once, before any sample is drawn, so equal arguments give an equal stream.
    s.rng.seed(s.seed);
    if (i == args.size()) {
        command_usage(model);
        return 2;
    }
    for (; i < args.size(); i++) {
        if (!add_segment(s, args[i])) {
            fprintf(stderr, "devsim: bad scene segment %s\n", args[i].c_str());
            return 2;
        }
    }
    if (!sim::state_set(model, "samples", s.text) || !sim::state_set(model, "sample_pos", "0") ||
        !sim::state_set(model, "at_end", s.at_end)) {
        fprintf(stderr, "devsim: cannot write the %s scene: %s\n", model, strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace devsim
