/*
 * Tests how a shader file name becomes an object and a lookup table, then draws through the
 * result. The file names in kCatalogue go through ShaderFactory::getShaderObject, which takes the
 * shader text as hexadecimal, and must agree with findCatalogueEntry about which names are known.
 * ShaderResInfos serves the tables from a static map shared by the tests in the process, so a test
 * that alters the map has to put it back. The last two tests need a GL context: one compares drawn
 * pixels with the table, the other reads the log after text that cannot be decoded.
 */
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "catalogue/res_tables.h"
#include "catalogue/shader_factory.h"
#include "catalogue/shader_res_infos.h"
#include "catalogue/utils.h"
#include "support/gl_fixture.h"
#include "support/samples.h"
#include "testsupport/testsupport.h"

namespace {

TEST(Decrypt, HexadecimalPairs) {
    struct Case {
        const char* text;
        const char* bytes;  // what comes out; none: nothing decoded
        int length;
    };
    // Two digits make one byte: "616263" is 0x61 0x62 0x63, so six characters give "abc" and
    // length 3.
    const Case cases[] = {
        {"616263", "abc", 3},
        {"4A4b", "JK", 2},          // either case
        {"", "", 0},
        {"6", nullptr, -1},         // odd length: nothing, length untouched
        {"61626", nullptr, -1},
        {"g1z2", "\0\0", 2},        // a pair that starts with a non-digit is 0
        {"1g", "\x01", 1},          // strtol stops at the non-digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[8];
        // The fill shows whether Decrypt wrote anything, since no expected output starts with
        // 0x7E. In the same way, length keeps its starting -1 when the text is refused.
        memset(out, 0x7E, sizeof out);
        int length = -1;
        Utils::Decrypt(c.text, static_cast<int>(strlen(c.text)), out, length);
        EXPECT_EQ(length, c.length);
        if (c.bytes) {
            // Both strings are built with an explicit length because a decoded byte may be 0. For
            // "g1z2" a plain C string comparison would stop before the first of the two zero
            // bytes.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(length)),
                      std::string(c.bytes, static_cast<size_t>(c.length)));
        } else {
            EXPECT_EQ(out[0], 0x7E);
        }
    }
}

TEST(CopyString, CopiesWithArrayNew) {
    // Null in gives null out, so a caller can pass on a missing text without testing it first.
    EXPECT_EQ(Utils::copyString(nullptr), nullptr);
    const char text[] = "effect_autumn.fs";
    char* copy = Utils::copyString(text);
    ASSERT_NE(copy, nullptr);
    // The copy must be a buffer of its own, which the caller then owns and releases with delete[].
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    delete[] copy;
}

// One expected result of the factory. The type is held by reference because type_info cannot be
// copied; the objects that typeid refers to live until the program ends, so a constant table may
// point at them.
struct Expect {
    const char* name;
    const std::type_info& type;
    int index;  // ShaderInstagram only
};

// Every shader file name of the catalogue with the class it must get.
const Expect kCatalogue[] = {
    {"effect_autumn.fs", typeid(EffectAutumn), 0},      {"effect_bless.fs", typeid(EffectAutumn), 0},
    {"effect_bloom.fs", typeid(EffectAutumn), 0},       {"effect_blue.fs", typeid(EffectAutumn), 0},
    {"effect_bright.fs", typeid(EffectAutumn), 0},      {"effect_colorful.fs", typeid(EffectAutumn), 0},
    {"effect_cute.fs", typeid(EffectAutumn), 0},        {"effect_dream.fs", typeid(EffectAutumn), 0},
    {"effect_floweriness.fs", typeid(EffectAutumn), 0}, {"effect_gouache.fs", typeid(EffectAutumn), 0},
    {"effect_1839.fs", typeid(EffectAutumn), 0},        {"effect_fly.fs", typeid(EffectAutumn), 0},
    {"effect_fresh.fs", typeid(EffectAutumn), 0},       {"effect_fresh1.fs", typeid(EffectAutumn), 0},
    {"effect_pencil.fs", typeid(EffectAutumn), 0},      {"effect_happy.fs", typeid(EffectAutumn), 0},
    {"effect_hope.fs", typeid(EffectAutumn), 0},        {"effect_lotus.fs", typeid(EffectAutumn), 0},
    {"effect_rainbrown.fs", typeid(EffectAutumn), 0},   {"effect_sparkling.fs", typeid(EffectAutumn), 0},
    {"filter_103_colorpencil.fs", typeid(EffectAutumn), 0}, {"filter_130_funny1.fs", typeid(EffectAutumn), 0},
    {"filter_131_funny2.fs", typeid(EffectAutumn), 0},  {"filter_132_funny3.fs", typeid(EffectAutumn), 0},
    {"filter_133_funny4.fs", typeid(EffectAutumn), 0},  {"filter_134_funny5.fs", typeid(EffectAutumn), 0},
    {"effect_h_symmetry.fs", typeid(ShaderMirror), 0},  {"effect_v_symmetry.fs", typeid(ShaderMirror), 0},
    {"effect_mosaic.fs", typeid(ShaderMosaic), 0},      {"filter_074_emboss.fs", typeid(ShaderMosaic), 0},
    {"filter_019_edge.fs", typeid(ShaderMosaic), 0},    {"filter_026_neon.fs", typeid(ShaderMosaic), 0},
    {"filter_027_pencil1.fs", typeid(ShaderMosaic), 0}, {"filter_160_sketch4.fs", typeid(ShaderMosaic), 0},
    {"filter_161_sketch6.fs", typeid(ShaderMosaic), 0}, {"filter_162_sketch7.fs", typeid(ShaderMosaic), 0},
    {"filter_163_sketch8.fs", typeid(ShaderMosaic), 0}, {"filter_164_sketch9.fs", typeid(ShaderMosaic), 0},
    {"filter_165_sketch10.fs", typeid(ShaderMosaic), 0}, {"filter_166_sketch11.fs", typeid(ShaderMosaic), 0},
    {"filter_002_thin.fs", typeid(ShaderMosaic), 0},
    {"filter_040_instagram0.fs", typeid(ShaderInstagram), 0}, {"filter_041_instagram1.fs", typeid(ShaderInstagram), 1},
    {"effect_film.fs", typeid(ShaderInstagram), 2},     {"filter_043_instagram3.fs", typeid(ShaderInstagram), 3},
    {"effect_korea.fs", typeid(ShaderInstagram), 4},    {"effect_america.fs", typeid(ShaderInstagram), 5},
    {"effect_japan.fs", typeid(ShaderInstagram), 6},    {"effect_france.fs", typeid(ShaderInstagram), 7},
    {"effect_desert.fs", typeid(ShaderInstagram), 8},   {"effect_jiangnan.fs", typeid(ShaderInstagram), 9},
    {"filter_004_swirl.fs", typeid(ShaderSwirl), 0},    {"filter_003_fat.fs", typeid(ShaderSwirl), 0},
    {"filter_141_blackwhite3.fs", typeid(ShaderBlackWhite), 0}, {"filter_142_blackwhite4.fs", typeid(ShaderBlackWhite), 0},
    {"filter_143_blackwhite5.fs", typeid(ShaderBlackWhite), 0}, {"filter_147_blackwhite8.fs", typeid(ShaderBlackWhite), 0},
    {"filter_148_blackwhite9.fs", typeid(ShaderBlackWhite), 0}, {"filter_149_blackwhite10.fs", typeid(ShaderBlackWhite), 0},
    {"filter_1490_blackwhite11.fs", typeid(ShaderBlackWhite), 0},
    {"filter_1491_blackwhite12.fs", typeid(ShaderBlackWhite), 0},
    {"filter_1491_blackwhite13.fs", typeid(ShaderBlackWhite), 0},
    {"filter_210_skin1.fs", typeid(ShaderSkin), 0},     {"filter_211_skin2.fs", typeid(ShaderSkin), 0},
    {"filter_212_skin3.fs", typeid(ShaderSkin), 0},     {"filter_213_skin4.fs", typeid(ShaderSkin), 0},
    {"filter_214_skin5.fs", typeid(ShaderSkin), 0},
    {"filter_152_hdr3.fs", typeid(ShaderHdr), 0},       {"filter_153_hdr4.fs", typeid(ShaderHdr), 0},
    {"filter_154_hdr5.fs", typeid(ShaderHdr), 0},       {"filter_155_hdr6.fs", typeid(ShaderHdr), 0},
    {"filter_156_hdr7.fs", typeid(ShaderHdr), 0},
    {"filter_203_light4.fs", typeid(ShaderLight), 0},   {"filter_206_light7.fs", typeid(ShaderLight), 0},
    // Not in the catalogue: compared whole and case-sensitively.
    {"Effect_autumn.fs", typeid(ShaderBase), 0},        {"effect_autumn", typeid(ShaderBase), 0},
    {"effect_autumn.fs ", typeid(ShaderBase), 0},       {"filter_1491_blackwhite14.fs", typeid(ShaderBase), 0},
    {"", typeid(ShaderBase), 0},
};

// Walks the table and checks two lookups against each other: the class the factory creates and the
// catalogue entry found for the same name. A name added to only one side fails here.
TEST(ShaderFactory, EveryNameGetsItsClass) {
    ShaderFactory factory;
    for (const Expect& e : kCatalogue) {
        SCOPED_TRACE(e.name);
        // The caller owns the returned object, and it is deleted through a ShaderBase pointer.
        // This test uses no GL fixture, so picking the class and creating the object has to work
        // without one.
        std::unique_ptr<ShaderBase> shader(factory.getShaderObject(e.name, "616263"));
        ASSERT_NE(shader, nullptr);
        // Through a reference to a polymorphic object typeid reports the class really created;
        // applied to the pointer it would report only the pointer's own type.
        const ShaderBase& s = *shader;
        // Comparing the names as strings makes a failure print both of them.
        EXPECT_EQ(std::string(typeid(s).name()), e.type.name());
        if (auto* insta = dynamic_cast<ShaderInstagram*>(shader.get())) {
            EXPECT_EQ(insta->getIndex(), e.index);
        }
        const CatalogueEntry* entry = findCatalogueEntry(e.name);
        // A plain ShaderBase has to mean "no entry", and the reverse. "effect_autumn.fs " with its
        // trailing space gets a ShaderBase from the factory and null from the catalogue.
        EXPECT_EQ(entry != nullptr, e.type != typeid(ShaderBase));
    }
}

TEST(ShaderResInfos, NineteenTablesWithTheirSamples) {
    // Stops at once on another count, because the second loop below picks its checks by position
    // in kResTables.
    ASSERT_EQ(kResTableCount, 19);
    struct Sample {
        const char* name;
        int entry;
        unsigned char r, g, b;
    };
    // Spot values of the tables. An entry takes 4 bytes, so entry 128 of the first sample starts
    // at byte 512, and bytes 512 to 514 must be 124, 0, 0.
    const Sample samples[] = {
        {"filter_141_blackwhite3.fs", 128, 124, 0, 0},
        {"filter_1490_blackwhite11.fs", 255, 222, 0, 0},
        {"filter_206_light7.fs", 0, 235, 82, 100},
        {"filter_141_blackwhite3.fs", 0, 0, 0, 0},
        {"filter_141_blackwhite3.fs", 255, 255, 0, 0},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.name);
        unsigned char* t = ShaderResInfos::getTexRes(s.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t[s.entry * 4], s.r);
        EXPECT_EQ(t[s.entry * 4 + 1], s.g);
        EXPECT_EQ(t[s.entry * 4 + 2], s.b);
    }
    // Alpha is 0 everywhere; red-only tables have no green or blue, grey ones are grey.
    for (int i = 0; i < kResTableCount; ++i) {
        const ResTable& rt = kResTables[i];
        SCOPED_TRACE(rt.shaderName);
        // Compares pointers, not contents: the lookup hands out the table itself, so the caller
        // must not free it.
        EXPECT_EQ(ShaderResInfos::getTexRes(rt.shaderName), rt.table);
        // Positions 0 to 11 hold the red-only tables and position 17 the grey one; the others are
        // checked only for alpha and rising red. Reordering kResTables means changing these
        // numbers.
        const bool red_only = i < 12, grey = i == 17;
        for (int k = 0; k < 256; ++k) {
            const unsigned char* e = rt.table + k * 4;
            EXPECT_EQ(e[3], 0) << k;
            if (red_only) {
                // The OR of two bytes is 0 only when both are 0.
                EXPECT_EQ(e[1] | e[2], 0) << k;
            }
            if (grey) {
                EXPECT_TRUE(e[0] == e[1] && e[1] == e[2]) << k;
            }
            // e[-4] is the red byte of the entry before, so entry 0 has to be skipped or the read
            // would fall in front of the table. Equal neighbours are allowed.
            if (k > 0) {
                EXPECT_GE(e[0], e[-4]) << k;  // rising curves
            }
        }
    }
}

TEST(ShaderResInfos, MissingTableIsLoggedAndTheMapIsBuiltOnce) {
    testsupport::LogCapture log;
    EXPECT_EQ(ShaderResInfos::getTexRes("filter_210_skin1.fs"), nullptr);
    // The map is built even when the name asked for has no table. An earlier test may have built
    // it already, and the checks hold either way.
    EXPECT_TRUE(ShaderResInfos::mInit);
    EXPECT_EQ(ShaderResInfos::mTexResMap.size(), 19u);
    std::vector<platform_host::LogRecord> recs = log.records();
    // Taken before the later lookups, so exactly one miss has been logged here.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].tag, "SHADEFX_LOG");
    EXPECT_EQ(recs[0].prio, 3);
    EXPECT_EQ(recs[0].msg, "getTexRes no resource ----- shaderName : filter_210_skin1.fs ");
    // A rebuild would bring back an entry taken out of the built map.
    unsigned char* saved = ShaderResInfos::mTexResMap["filter_152_hdr3.fs"];
    // Only the map entry goes; the table stays alive behind the saved pointer.
    ShaderResInfos::mTexResMap.erase("filter_152_hdr3.fs");
    EXPECT_EQ(ShaderResInfos::getTexRes("filter_152_hdr3.fs"), nullptr);
    // Later tests in the same process use this map, so the entry has to return.
    ShaderResInfos::mTexResMap["filter_152_hdr3.fs"] = saved;
    EXPECT_EQ(ShaderResInfos::getTexRes("filter_214_skin5.fs"), nullptr);
    // Three misses, three messages: skin1, the erased hdr3 and skin5. A miss is logged on each
    // call, not just the first time.
    EXPECT_EQ(log.messages("SHADEFX_LOG").size(), 3u);
}

class FactoryRender : public shadefx_test::GlTest {};

// Through the factory with the effect's own table: a grey ramp maps exactly.
TEST_F(FactoryRender, BlackWhiteThroughItsTable) {
    // Pixel (x, y) has the grey value y * 16 + x, so the 256 pixels hold each level once and in
    // order. Pixel (5, 2) has the value 37.
    shadefx_test::Image in = shadefx_test::make_image(
        16, 16, [](int x, int y) { return static_cast<uint8_t>(y * 16 + x); },
        [](int x, int y) { return static_cast<uint8_t>(y * 16 + x); },
        [](int x, int y) { return static_cast<uint8_t>(y * 16 + x); });
    std::string hex = shadefx_test::hex_encode(shadefx_test::read_asset("blackwhite.fs"));
    ShaderFactory factory;
    std::unique_ptr<ShaderBase> shader(factory.getShaderObject("filter_1490_blackwhite11.fs", hex.c_str()));
    std::vector<uint8_t> out(in.px.size(), 0);
    int w = 16, h = 16;
    ASSERT_EQ(shader->doProcess(in.px.data(), w, h, out.data(), nullptr, 0), 1);
    const unsigned char* table = ShaderResInfos::getTexRes("filter_1490_blackwhite11.fs");
    // The level is also the pixel index: level 37 is pixel 37, at byte 148 of the output.
    for (int level = 0; level < 256; ++level) {
        const uint8_t* p = &out[static_cast<size_t>(level) * 4];
        // Only the red byte of the table counts, and the shader puts it in all three colours.
        // Alpha must come out as 255 although the table holds 0 there.
        const uint8_t want = table[level * 4];
        ASSERT_TRUE(p[0] == want && p[1] == want && p[2] == want && p[3] == 255) << "level " << level;
    }
}

TEST_F(FactoryRender, OddLengthTextCompilesNothingAndIsLogged) {
    testsupport::LogCapture log;
    ShaderFactory factory;
    // Three digits are an odd number, so Decrypt yields nothing and no usable fragment shader text
    // exists.
    std::unique_ptr<ShaderBase> shader(factory.getShaderObject("effect_mosaic.fs", "616"));
    std::vector<uint8_t> in(4 * 4 * 4, 9), out(in.size(), 0x33);
    int w = 4, h = 4;
    shader->doProcess(in.data(), w, h, out.data(), nullptr, 0);
    // Takes away an error flag that drawing without a program may have left, so it does not show
    // up in a later check.
    glGetError();
    std::vector<std::string> lines = log.messages("SHADEFX_LOG");
    bool compile_error = false, fragment_zero = false;
    for (const auto& l : lines) {
        // The flags collect over all lines, so neither the order of the messages nor others
        // between them matter. rfind with position 0 tests for a prefix only.
        compile_error |= l.rfind("Error compiling shader:\n", 0) == 0;
        fragment_zero |= l == "error: fragmentShader == 0 ";
    }
    EXPECT_TRUE(compile_error);
    EXPECT_TRUE(fragment_zero);
}

}  // namespace
