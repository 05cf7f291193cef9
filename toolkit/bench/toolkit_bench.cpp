// Speed of the screen toolkit on a simulated 720 x 1280 x 32 framebuffer, each
// figure beside its reference:
//   - a full redraw of a 26-item menu plus the flip, against a bare memcpy of
//     one frame into the framebuffer (and the simulator's share of the flip);
//   - fb_text throughput in glyphs per second, ASCII and Chinese;
//   - the glyph lookup through the index, against the linear search.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "font.h"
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

void BM_MenuRedrawAndFlip(benchmark::State& state) {
    screen();
    static std::vector<std::string> texts;
    static std::vector<const char*> items;
    for (int i = 0; texts.size() < 26; i++) texts.push_back("> test item number " + std::to_string(i) + ":success");
    for (const std::string& t : texts) items.push_back(t.c_str());
    items.push_back(nullptr);
    menu_change = 0;
    ui_menu_begin("* zelkora factory test ", items.data(), 3);
    for (auto _ : state) ui_reset_background();  // the whole screen drawn from the menu state, and the flip
    ui_menu_finish();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrame));
}
BENCHMARK(BM_MenuRedrawAndFlip)->Unit(benchmark::kMicrosecond);

// The reference: one frame copied into the mapped framebuffer, nothing drawn.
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

}  // namespace

BENCHMARK_MAIN();
