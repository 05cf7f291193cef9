// Speed of the screen toolkit on a simulated 720 x 1280 x 32 framebuffer, each
// figure beside its reference:
//   - a full redraw of a menu page (13 items: all that fit at 1280 pixels) plus
//     the flip, against what a program that only shows a frame does with the
//     same full-size surface: clear it, copy it into the framebuffer, pan;
//     also the simulator's share of the flip (the pan) alone;
//   - fb_text throughput in glyphs per second, ASCII and Chinese;
//   - the glyph lookup through the index, against the linear search.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "font.h"
#include "testsupport/bench.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

constexpr int kW = 720, kH = 1280;
constexpr size_t kFrame = size_t{kW} * kH * 4;

const char* const kChinese = "请手机水平、垂直和横向摆放！加速度传感器测试中是";  // 24 glyphs, 696 pixels
const char* const kAscii = "> test fingerprint sensor: not support 0";  // 40 glyphs, 720 pixels

// A device root in memory with the framebuffer node; ui_init maps it (the
// benchmark links the simulator's preload library, which serves the node).
struct Screen {
    std::string root;
    Screen() {
        std::string tmpl = (std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/fbbench.XXXXXX");
        root = mkdtemp(tmpl.data()) ? tmpl : "";
        std::filesystem::create_directories(root + "/dev/graphics");
        std::filesystem::create_directories(root + "/sim/fb");
        std::ofstream(root + "/dev/graphics/fb0");
        for (auto [key, value] : {std::pair{"xres", kW}, {"yres", kH}, {"bits_per_pixel", 32}})
            std::ofstream(root + "/sim/fb/" + key) << value;
        setenv("DEVICE_ROOT", root.c_str(), 1);
        ui_init();
        ui_set_text_visible(1);
    }
    ~Screen() {
        fb_exit();
        std::filesystem::remove_all(root);
    }
};

Screen& screen() {
    static Screen s;
    return s;
}

constexpr int kMenuItems = 13;

// The menu on the screen, as linecheck's root menu shows it.
void begin_menu() {
    static std::vector<std::string> texts;
    static std::vector<const char*> items;
    if (texts.empty()) {
        for (int i = 0; i < kMenuItems; i++) texts.push_back("> test item number " + std::to_string(i) + ":success");
        for (const std::string& t : texts) items.push_back(t.c_str());
        items.push_back(nullptr);
    }
    menu_change = 0;
    ui_menu_begin("* zelkora factory test ", items.data(), 3);
}

void BM_MenuRedrawAndFlip(benchmark::State& state) {
    screen();
    begin_menu();
    for (auto _ : state) ui_reset_background();  // the whole screen drawn from the menu state, and the flip
    ui_menu_finish();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrame));
}
BENCHMARK(BM_MenuRedrawAndFlip)->Unit(benchmark::kMicrosecond);

// The floor: a full-size surface cleared, copied into the framebuffer's back
// page and shown with a pan, nothing drawn.
struct BareFrame {
    std::vector<unsigned char> surface = std::vector<unsigned char>(kFrame);
    FILE* f = nullptr;
    void* pages = nullptr;
    fb_var_screeninfo vi{};
    int page = 0;
    BareFrame() {
        f = fopen((screen().root + "/dev/graphics/fb0").c_str(), "r+");
        ioctl(fileno(f), FBIOGET_VSCREENINFO, &vi);
        pages = mmap(nullptr, 2 * kFrame, PROT_READ | PROT_WRITE, MAP_SHARED, fileno(f), 0);
    }
    ~BareFrame() {
        munmap(pages, 2 * kFrame);
        fclose(f);
    }
    void show() {
        memset(surface.data(), 0x21, kFrame);
        page ^= 1;
        memcpy(static_cast<unsigned char*>(pages) + page * kFrame, surface.data(), kFrame);
        vi.yoffset = static_cast<unsigned>(page * kH);
        ioctl(fileno(f), FBIOPAN_DISPLAY, &vi);
    }
};

void BM_ClearCopyPan(benchmark::State& state) {
    BareFrame bare;
    for (auto _ : state) {
        bare.show();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrame));
}
BENCHMARK(BM_ClearCopyPan)->Unit(benchmark::kMicrosecond);

// The reference of earlier runs: one frame copied into the mapped framebuffer.
void BM_FrameMemcpy(benchmark::State& state) {
    screen();
    std::vector<unsigned char> frame(kFrame, 0x5A);
    std::string node = screen().root + "/dev/graphics/fb0";
    FILE* f = fopen(node.c_str(), "r+");
    void* page = mmap(nullptr, 2 * kFrame, PROT_READ | PROT_WRITE, MAP_SHARED, fileno(f), 0);
    for (auto _ : state) {
        memcpy(page, frame.data(), kFrame);
        benchmark::ClobberMemory();
    }
    munmap(page, 2 * kFrame);
    fclose(f);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrame));
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);

// The share of the simulator in a flip: the pan request goes through the
// preload library to the framebuffer model, which keeps its state in files.
void BM_SimulatedPan(benchmark::State& state) {
    screen();
    for (auto _ : state) fb_set_active(0);
}
BENCHMARK(BM_SimulatedPan)->Unit(benchmark::kMicrosecond);

void text_throughput(benchmark::State& state, const char* text) {
    screen();
    uint32_t cp;
    int glyphs = 0;
    for (const char* s = text; *s; s += utf8_decode(&cp, s, static_cast<int>(strlen(s)))) glyphs++;
    fb_set_color(255, 255, 255, 255);
    for (auto _ : state) benchmark::DoNotOptimize(fb_text(0, 600, text));
    state.SetItemsProcessed(state.iterations() * glyphs);
}
void BM_TextAscii(benchmark::State& state) { text_throughput(state, kAscii); }
void BM_TextChinese(benchmark::State& state) { text_throughput(state, kChinese); }
BENCHMARK(BM_TextAscii);
BENCHMARK(BM_TextChinese);

// Lookups of the characters of a Chinese text and an ASCII text, one per item.
std::vector<const char*> lookup_chars() {
    std::vector<const char*> out;
    uint32_t cp;
    for (const char* text : {kChinese, kAscii})
        for (const char* s = text; *s; s += utf8_decode(&cp, s, static_cast<int>(strlen(s)))) out.push_back(s);
    return out;
}

template <int (*lookup)(const char*)>
void glyph_lookup(benchmark::State& state) {
    const std::vector<const char*> chars = lookup_chars();
    for (auto _ : state)
        for (const char* c : chars) benchmark::DoNotOptimize(lookup(c));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * chars.size()));
}
void BM_GlyphLookupIndex(benchmark::State& state) { glyph_lookup<font_glyph_index>(state); }
void BM_GlyphLookupLinear(benchmark::State& state) { glyph_lookup<font_glyph_index_linear>(state); }
BENCHMARK(BM_GlyphLookupIndex);
BENCHMARK(BM_GlyphLookupLinear);

// --summary: the menu redraw beside its floor, alternating rounds, medians.
int summary() {
    screen();
    BareFrame bare;
    begin_menu();
    std::vector<double> ours, floor;
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (int round = 0; round < 5; round++)
        for (int i = 0; i < 40; i++) {
            auto t0 = Clock::now();
            ui_reset_background();
            auto t1 = Clock::now();
            bare.show();
            floor.push_back(ms(Clock::now() - t1));
            ours.push_back(ms(t1 - t0));
        }
    ui_menu_finish();
    const testsupport::Spread o = testsupport::spread(ours), f = testsupport::spread(floor);
    testsupport::summary_row("toolkit redraw of a full menu page (13 items) + flip", testsupport::figure("p50", o.p50, "ms"),
                             "clear + copy + pan of the same 720×1280 surface " + testsupport::figure("p50", f.p50, "ms"),
                             o.p50 / f.p50, 3);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (testsupport::summary_wanted(argc, argv)) return summary();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
