// One shadeFx call's work (factory, compile and link, textures, one draw, read
// back) for three effects at 1920x1080 and 4000x3000, beside the floor on the
// same context: upload one texture, draw one pass with a trivial shader that is
// already linked, read back. "compile+link" is the share of building the
// effect's program alone. Mesa's shader cache is off (MESA_SHADER_CACHE_DISABLE)
// unless the caller set it, so every compile is a real one.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/vertex_shader.h"
#include "egl_context.h"
#include "gl/gl_program.h"
#include "jni/filter_effect.h"
#include "samples.h"

namespace {

struct Effect {
    const char* name;
    const char* asset;
};
const Effect kEffects[] = {
    {"effect_mosaic.fs", "mosaic.fs"},
    {"filter_004_swirl.fs", "swirl.fs"},
    {"filter_152_hdr3.fs", "hdr.fs"},
};

const std::vector<uint8_t>& picture(int w, int h) {
    static std::vector<uint8_t> px;
    static int pw = 0, ph = 0;
    if (pw != w || ph != h) {
        px = shadefx_test::test_card(w, h).px;
        pw = w, ph = h;
    }
    return px;
}

void Floor(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint8_t> src = picture(w, h), dst(src.size());
    const std::string copy = shadefx_test::read_asset("copy.fs");
    program prog(w, h, kVertexShader, copy.c_str());
    for (auto _ : state) {
        texture_2d input(src.data(), w, h, 1, GL_TEXTURE0, GL_UNSIGNED_BYTE);
        texture_2d output(nullptr, w, h, 1, GL_TEXTURE1, GL_UNSIGNED_BYTE);
        prog.bindTexture("texture", &input, GL_NEAREST);
        prog.dowork(&output, dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
}

void ShadeFx(benchmark::State& state) {
    const Effect& e = kEffects[state.range(2)];
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint8_t> src = picture(w, h), dst(src.size());
    FilterEffect effect;
    effect.setType(e.name, shadefx_test::hex_encode(shadefx_test::read_asset(e.asset)).c_str());
    for (auto _ : state) {
        effect.process(src.data(), w, h, dst.data(), nullptr, 0);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetLabel(e.name);
}

void CompileLink(benchmark::State& state) {
    const Effect& e = kEffects[state.range(0)];
    const std::string fragment = shadefx_test::read_asset(e.asset);
    for (auto _ : state) {
        program prog(1, 1, kVertexShader, fragment.c_str());
        // Mesa compiles the draw-time variant at the first draw: one 1x1 pass makes it.
        texture_2d output(nullptr, 1, 1, 1, GL_TEXTURE1, GL_UNSIGNED_BYTE);
        prog.useprogram();
        prog.dowork(&output, nullptr);
        glFinish();
    }
    state.SetLabel(e.name);
}

void Sizes(benchmark::internal::Benchmark* b, bool with_effects) {
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{4000, 3000}}) {
        if (!with_effects) {
            b->Args({w, h});
            continue;
        }
        for (int e = 0; e < 3; ++e) b->Args({w, h, e});
    }
}

}  // namespace

BENCHMARK(Floor)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); })->Unit(benchmark::kMillisecond);
BENCHMARK(ShadeFx)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, true); })->Unit(benchmark::kMillisecond);
BENCHMARK(CompileLink)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    shadefx_test::EglContext context;
    std::string why;
    if (!context.make_current(&why)) {
        fprintf(stderr, "shadefx_bench: no OpenGL ES 2.0 context: %s\n", why.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
