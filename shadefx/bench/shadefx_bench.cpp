// shadeFx calls beside the floor on the same context, in one run.
//
// The floor is what a caller would write instead: upload the picture as a
// texture, draw one pass with a trivial shader that is already linked, read it
// back. Per effect the first call (factory, compile and link, the driver's
// draw-time variant, textures, draw, read back) and the later calls (the kept
// program: only the per-pixel work) are timed; samples of the floor and of the
// effects alternate, so a busy machine slows them alike. Also timed: the
// caller's next draw after an hdr3 call, beside its draw after one of its own.
// Mesa's shader cache is off (MESA_SHADER_CACHE_DISABLE) unless the caller set
// it, so every compile is a real one.
//
//   shadefx_bench              the table, min and median of every figure
//   shadefx_bench --summary    one line per row: summary<TAB>job<TAB>ours<TAB>floor<TAB>ratio<TAB>goal<TAB>met
//   shadefx_bench --sizes FILE times against image size, as tab-separated rows
//                              (for shadefx/tools/plot_time.py)
#include <GLES2/gl2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/vertex_shader.h"
#include "common/file_util.h"
#include "egl_context.h"
#include "gl/gl_program.h"
#include "jni/filter_effect.h"
#include "samples.h"

namespace {

struct Effect {
    const char* label;
    const char* name;
    const char* asset;
};
const Effect kEffects[] = {
    {"mosaic", "effect_mosaic.fs", "mosaic.fs"},
    {"swirl", "filter_004_swirl.fs", "swirl.fs"},
    {"hdr3", "filter_152_hdr3.fs", "hdr.fs"},
};
constexpr int kEffectCount = static_cast<int>(std::size(kEffects));

// Later calls and floor samples per figure; first calls per effect.
constexpr int kSamples = 21;
constexpr int kFirstCalls = 3;
// The goal of a later call at 1920x1080, as a multiple of the floor.
constexpr double kGoalRatio = 2.0;
// At most this much added to the caller's next draw (a pass that left its own
// program current once added 50 to 60 ms, the compile of a new variant of it).
constexpr double kNextDrawAddedMs = 10.0;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Figure {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double min() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
    double median() const {
        if (ms.empty()) return 0;
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
};

// The floor on one picture: a copy program linked once, textures per call.
// It reads and writes the effects' own buffers, so both find them equally warm.
class Floor {
public:
    Floor(int w, int h, std::vector<uint8_t>& src, std::vector<uint8_t>& dst)
        : w_(w), h_(h), src_(src), dst_(dst), copy_(shadefx_test::read_asset("copy.fs")),
          prog_(w, h, kVertexShader, copy_.c_str()) {}
    double once() {
        double t0 = now_ms();
        texture_2d input(src_.data(), w_, h_, 1, GL_TEXTURE0, GL_UNSIGNED_BYTE);
        texture_2d output(nullptr, w_, h_, 1, GL_TEXTURE1, GL_UNSIGNED_BYTE);
        prog_.bindTexture("texture", &input, GL_NEAREST);
        prog_.dowork(&output, dst_.data());
        return now_ms() - t0;
    }

private:
    int w_, h_;
    std::vector<uint8_t>& src_;
    std::vector<uint8_t>& dst_;
    std::string copy_;
    program prog_;
};

double call(FilterEffect& effect, int w, int h, std::vector<uint8_t>& src, std::vector<uint8_t>& dst) {
    double t0 = now_ms();
    effect.process(src.data(), w, h, dst.data(), nullptr, 0);
    return now_ms() - t0;
}

struct SizeResult {
    int w = 0, h = 0;
    Figure floor;
    Figure first[kEffectCount];
    Figure later[kEffectCount];
    uint64_t laterBuilds[kEffectCount] = {};
};

// First calls, later calls and the floor of every effect on one picture size.
SizeResult measure_size(int w, int h, int samples, int firstCalls) {
    SizeResult r;
    r.w = w, r.h = h;
    std::vector<uint8_t> src = shadefx_test::test_card(w, h).px, dst(src.size());
    Floor floor(w, h, src, dst);
    floor.once();  // the driver's draw-time variant of the copy pass
    std::string hex[kEffectCount];
    for (int e = 0; e < kEffectCount; ++e) hex[e] = shadefx_test::hex_encode(shadefx_test::read_asset(kEffects[e].asset));
    for (int i = 0; i < firstCalls; ++i)
        for (int e = 0; e < kEffectCount; ++e) {
            FilterEffect fresh;  // nothing kept: compiled again
            fresh.setType(kEffects[e].name, hex[e].c_str());
            r.first[e].add(call(fresh, w, h, src, dst));
            floor.once();  // not counted: the floor is compared with later calls
        }
    FilterEffect kept[kEffectCount];
    uint64_t builds[kEffectCount];
    for (int e = 0; e < kEffectCount; ++e) {
        kept[e].setType(kEffects[e].name, hex[e].c_str());
        call(kept[e], w, h, src, dst);
        builds[e] = kept[e].programs().builds();
    }
    for (int i = 0; i < samples; ++i)
        for (int e = 0; e < kEffectCount; ++e) {
            r.later[e].add(call(kept[e], w, h, src, dst));
            r.floor.add(floor.once());
        }
    for (int e = 0; e < kEffectCount; ++e) r.laterBuilds[e] = kept[e].programs().builds() - builds[e];
    return r;
}

// The caller's own draw (its program stays current between its draws, as an
// application that tracks its state has it) after one of its own and after an
// hdr3 call.
struct NextDraw {
    Figure afterOwn, afterHdr;
};

NextDraw measure_next_draw(int w, int h, int samples) {
    NextDraw r;
    std::vector<uint8_t> src = shadefx_test::test_card(w, h).px, dst(src.size());
    const std::string copy = shadefx_test::read_asset("copy.fs");
    program caller(w, h, kVertexShader, copy.c_str());
    texture_2d input(src.data(), w, h, 1, GL_TEXTURE0, GL_UNSIGNED_BYTE);
    texture_2d output(nullptr, w, h, 1, GL_TEXTURE1, GL_UNSIGNED_BYTE);
    caller.bindTexture("texture", &input, GL_NEAREST);
    auto draw = [&] {
        double t0 = now_ms();
        caller.dowork(&output, nullptr);
        glFinish();
        return now_ms() - t0;
    };
    FilterEffect hdr;
    hdr.setType(kEffects[2].name, shadefx_test::hex_encode(shadefx_test::read_asset(kEffects[2].asset)).c_str());
    draw();
    call(hdr, w, h, src, dst);
    draw();
    for (int i = 0; i < samples; ++i) {
        draw();
        r.afterOwn.add(draw());
        call(hdr, w, h, src, dst);
        r.afterHdr.add(draw());
    }
    return r;
}

std::string p50(const Figure& f) {
    char buf[32];
    snprintf(buf, sizeof buf, "p50 %.0f ms", f.median());
    return buf;
}

std::string ratio_text(double ratio) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f×", ratio);
    return buf;
}

void summary_row(const std::string& job, const std::string& ours, const std::string& floor, const std::string& ratio,
                 const std::string& goal, bool met) {
    printf("summary\t%s\t%s\t%s\t%s\t%s\t%s\n", job.c_str(), ours.c_str(), floor.c_str(), ratio.c_str(), goal.c_str(),
           met ? "yes" : "no");
}

void print_summary(const SizeResult& r, const NextDraw& next) {
    char size[32];
    snprintf(size, sizeof size, "%d×%d", r.w, r.h);
    uint64_t laterBuilds = 0;
    int laterCalls = 0;
    for (int e = 0; e < kEffectCount; ++e) {
        double ratio = r.later[e].median() / r.floor.median();
        summary_row(std::string("shadefx ") + size + " " + kEffects[e].label, p50(r.later[e]), p50(r.floor),
                    ratio_text(ratio), "≤ 2×", ratio <= kGoalRatio);
        laterBuilds += r.laterBuilds[e];
        laterCalls += static_cast<int>(r.later[e].ms.size());
    }
    double firstLow = r.first[0].median(), firstHigh = firstLow;
    for (const Figure& f : r.first) firstLow = std::min(firstLow, f.median()), firstHigh = std::max(firstHigh, f.median());
    char ours[96];
    snprintf(ours, sizeof ours, "%llu compiles in %d later calls (first call p50 %.0f–%.0f ms)",
             static_cast<unsigned long long>(laterBuilds), laterCalls, firstLow, firstHigh);
    summary_row("shadefx, each call compile", ours, "—", "—", "once per effect", laterBuilds == 0);
    // Draws of a few ms: the goal is on the time added, not on the ratio.
    double ratio = next.afterHdr.median() / next.afterOwn.median();
    double added = next.afterHdr.median() - next.afterOwn.median();
    summary_row("shadefx, caller's next draw after hdr3", p50(next.afterHdr),
                p50(next.afterOwn) + " after its own draw", ratio_text(ratio),
                "adds < " + std::to_string(static_cast<int>(kNextDrawAddedMs)) + " ms", added < kNextDrawAddedMs);
}

void print_table(const SizeResult& r, const NextDraw& next) {
    printf("shadefx at %dx%d, ms (min / median; %zu floor samples, %d first calls, %d later calls per effect)\n", r.w,
           r.h, r.floor.ms.size(), kFirstCalls, kSamples);
    printf("  %-8s %-17s %-17s %s\n", "", "first call", "later call", "later / floor (median)");
    printf("  %-8s %7s            %7.1f / %-7.1f\n", "floor", "", r.floor.min(), r.floor.median());
    for (int e = 0; e < kEffectCount; ++e)
        printf("  %-8s %7.1f / %-7.1f  %7.1f / %-7.1f  %.2f×  (%llu compiles in later calls)\n", kEffects[e].label,
               r.first[e].min(), r.first[e].median(), r.later[e].min(), r.later[e].median(),
               r.later[e].median() / r.floor.median(), static_cast<unsigned long long>(r.laterBuilds[e]));
    printf("caller's next draw: after its own draw %.1f / %.1f, after an hdr3 call %.1f / %.1f\n", next.afterOwn.min(),
           next.afterOwn.median(), next.afterHdr.min(), next.afterHdr.median());
}

// Medians against image size, one row per size.
int write_sizes(const char* path) {
    const int sizes[][2] = {{640, 480}, {1280, 720}, {1920, 1080}, {2560, 1440}, {3264, 2448}, {4000, 3000}};
    std::string text = "# pixels\twidth\theight\tfloor";
    for (const Effect& e : kEffects) text += std::string("\t") + e.label + "\t" + e.label + " first";
    text += "\n";
    for (const auto& s : sizes) {
        SizeResult r = measure_size(s[0], s[1], 9, kFirstCalls);
        char row[256];
        snprintf(row, sizeof row, "%d\t%d\t%d\t%.2f", s[0] * s[1], s[0], s[1], r.floor.median());
        text += row;
        for (int e = 0; e < kEffectCount; ++e) {
            snprintf(row, sizeof row, "\t%.2f\t%.2f", r.later[e].median(), r.first[e].median());
            text += row;
        }
        text += "\n";
        fprintf(stderr, "shadefx_bench: %dx%d done\n", s[0], s[1]);
    }
    if (!replace_file(path, text, replace_options{})) {
        fprintf(stderr, "shadefx_bench: cannot write %s: %s\n", path, strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool summary = false;
    const char* sizes = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--summary") == 0) {
            summary = true;
        } else if (strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
            sizes = argv[++i];
        } else {
            fprintf(stderr, "usage: shadefx_bench [--summary | --sizes FILE]\n");
            return 2;
        }
    }
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    shadefx_test::EglContext context;
    std::string why;
    if (!context.make_current(&why)) {
        fprintf(stderr, "shadefx_bench: no OpenGL ES 2.0 context: %s\n", why.c_str());
        return 1;
    }
    if (sizes) return write_sizes(sizes);
    SizeResult r = measure_size(1920, 1080, kSamples, kFirstCalls);
    NextDraw next = measure_next_draw(1920, 1080, 5);
    if (summary)
        print_summary(r, next);
    else
        print_table(r, next);
    return 0;
}
