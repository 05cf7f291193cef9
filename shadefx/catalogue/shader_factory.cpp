/*
 * Turns a shader file name and a fragment shader in hexadecimal into a new shader object.
 * getShaderObject decodes the text into a temporary buffer, findCatalogueEntry looks the name up
 * in a constant table, and make_shader constructs the class that the entry's kind selects.
 * Instagram shaders also receive an index, and the kinds built through with_table receive a lookup
 * table from ShaderResInfos. An unknown name is not an error: it ends in a plain ShaderBase with
 * the same two sources.
 */
#include "catalogue/shader_factory.h"

#include <cstring>

#include "catalogue/shader_res_infos.h"
#include "catalogue/utils.h"
#include "catalogue/vertex_shader.h"

namespace {

using K = ShaderKind;

// Searched from the top, so a second row with the same name would never be reached. A BlackWhite,
// Skin, Hdr or Light row also uses its name as the key into kResTables, so the spelling has to
// agree in both places.
const CatalogueEntry kCatalogue[] = {
    {"effect_autumn.fs", K::Autumn, 0},
    {"effect_bless.fs", K::Autumn, 0},
    {"effect_bloom.fs", K::Autumn, 0},
    {"effect_blue.fs", K::Autumn, 0},
    {"effect_bright.fs", K::Autumn, 0},
    {"effect_colorful.fs", K::Autumn, 0},
    {"effect_cute.fs", K::Autumn, 0},
    {"effect_dream.fs", K::Autumn, 0},
    {"effect_floweriness.fs", K::Autumn, 0},
    {"effect_gouache.fs", K::Autumn, 0},
    {"effect_1839.fs", K::Autumn, 0},
    {"effect_fly.fs", K::Autumn, 0},
    {"effect_fresh.fs", K::Autumn, 0},
    {"effect_fresh1.fs", K::Autumn, 0},
    {"effect_pencil.fs", K::Autumn, 0},
    {"effect_happy.fs", K::Autumn, 0},
    {"effect_hope.fs", K::Autumn, 0},
    {"effect_lotus.fs", K::Autumn, 0},
    {"effect_rainbrown.fs", K::Autumn, 0},
    {"effect_sparkling.fs", K::Autumn, 0},
    {"filter_103_colorpencil.fs", K::Autumn, 0},
    {"filter_130_funny1.fs", K::Autumn, 0},
    {"filter_131_funny2.fs", K::Autumn, 0},
    {"filter_132_funny3.fs", K::Autumn, 0},
    {"filter_133_funny4.fs", K::Autumn, 0},
    {"filter_134_funny5.fs", K::Autumn, 0},
    {"effect_h_symmetry.fs", K::Mirror, 0},
    {"effect_v_symmetry.fs", K::Mirror, 0},
    {"effect_mosaic.fs", K::Mosaic, 0},
    {"filter_074_emboss.fs", K::Mosaic, 0},
    {"filter_019_edge.fs", K::Mosaic, 0},
    {"filter_026_neon.fs", K::Mosaic, 0},
    {"filter_027_pencil1.fs", K::Mosaic, 0},
    {"filter_160_sketch4.fs", K::Mosaic, 0},
    {"filter_161_sketch6.fs", K::Mosaic, 0},
    {"filter_162_sketch7.fs", K::Mosaic, 0},
    {"filter_163_sketch8.fs", K::Mosaic, 0},
    {"filter_164_sketch9.fs", K::Mosaic, 0},
    {"filter_165_sketch10.fs", K::Mosaic, 0},
    {"filter_166_sketch11.fs", K::Mosaic, 0},
    {"filter_002_thin.fs", K::Mosaic, 0},
    {"filter_040_instagram0.fs", K::Instagram, 0},
    {"filter_041_instagram1.fs", K::Instagram, 1},
    {"effect_film.fs", K::Instagram, 2},
    {"filter_043_instagram3.fs", K::Instagram, 3},
    {"effect_korea.fs", K::Instagram, 4},
    {"effect_america.fs", K::Instagram, 5},
    {"effect_japan.fs", K::Instagram, 6},
    {"effect_france.fs", K::Instagram, 7},
    {"effect_desert.fs", K::Instagram, 8},
    {"effect_jiangnan.fs", K::Instagram, 9},
    {"filter_004_swirl.fs", K::Swirl, 0},
    {"filter_003_fat.fs", K::Swirl, 0},
    {"filter_141_blackwhite3.fs", K::BlackWhite, 0},
    {"filter_142_blackwhite4.fs", K::BlackWhite, 0},
    {"filter_143_blackwhite5.fs", K::BlackWhite, 0},
    {"filter_147_blackwhite8.fs", K::BlackWhite, 0},
    {"filter_148_blackwhite9.fs", K::BlackWhite, 0},
    {"filter_149_blackwhite10.fs", K::BlackWhite, 0},
    {"filter_1490_blackwhite11.fs", K::BlackWhite, 0},
    {"filter_1491_blackwhite12.fs", K::BlackWhite, 0},
    {"filter_1491_blackwhite13.fs", K::BlackWhite, 0},
    {"filter_210_skin1.fs", K::Skin, 0},
    {"filter_211_skin2.fs", K::Skin, 0},
    {"filter_212_skin3.fs", K::Skin, 0},
    {"filter_213_skin4.fs", K::Skin, 0},
    {"filter_214_skin5.fs", K::Skin, 0},
    {"filter_152_hdr3.fs", K::Hdr, 0},
    {"filter_153_hdr4.fs", K::Hdr, 0},
    {"filter_154_hdr5.fs", K::Hdr, 0},
    {"filter_155_hdr6.fs", K::Hdr, 0},
    {"filter_156_hdr7.fs", K::Hdr, 0},
    {"filter_203_light4.fs", K::Light, 0},
    {"filter_206_light7.fs", K::Light, 0},
};

template <typename S>
S* with_table(const char* fragment, const char* name) {
    S* shader = new S(kVertexShader, fragment);
    // The table is borrowed from static data and must not be freed; for a name without one,
    // setTexRes is given null.
    shader->setTexRes(ShaderResInfos::getTexRes(name));
    return shader;
}

// The caller frees `fragment` as soon as this returns, so a shader class that needs the text later
// has to keep its own copy.
ShaderBase* make_shader(const CatalogueEntry* entry, const char* fragment) {
    if (!entry) return new ShaderBase(kVertexShader, fragment);
    switch (entry->kind) {
        case K::Autumn: return new EffectAutumn(kVertexShader, fragment);
        case K::Mirror: return new ShaderMirror(kVertexShader, fragment);
        case K::Mosaic: return new ShaderMosaic(kVertexShader, fragment);
        case K::Instagram: {
            ShaderInstagram* shader = new ShaderInstagram(kVertexShader, fragment);
            // effect_film.fs, for example, gets 2 and effect_jiangnan.fs gets 9.
            shader->setIndex(entry->index);
            return shader;
        }
        case K::Swirl: return new ShaderSwirl(kVertexShader, fragment);
        case K::BlackWhite: return with_table<ShaderBlackWhite>(fragment, entry->name);
        case K::Skin: return with_table<ShaderSkin>(fragment, entry->name);
        case K::Hdr: return with_table<ShaderHdr>(fragment, entry->name);
        case K::Light: return with_table<ShaderLight>(fragment, entry->name);
    }
    // Reached only if kind holds none of the enumerators. With no default label, the compiler can
    // warn when a new ShaderKind lacks its case.
    return new ShaderBase(kVertexShader, fragment);
}

}  // namespace

const CatalogueEntry* findCatalogueEntry(const char* name) {
    // strcmp needs a real string, so a null name counts as not found.
    if (!name) return nullptr;
    for (const CatalogueEntry& e : kCatalogue)
        if (strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

ShaderBase* ShaderFactory::getShaderObject(const char* name, const char* hexText) {
    if (!hexText) hexText = "";
    const size_t length = strlen(hexText);
    // Two digits make one byte, plus one for the terminator: 6 digits give 3 bytes in a buffer of
    // 4.
    char* decoded = new char[length / 2 + 1];
    // Has to start at 0, because Decrypt leaves it untouched for an odd length; the shader text is
    // then empty.
    int decodedLength = 0;
    Utils::Decrypt(hexText, static_cast<int>(length), reinterpret_cast<unsigned char*>(decoded), decodedLength);
    // Decrypt writes no terminator. A 00 pair would end the source early, since it is passed on as
    // a C string.
    decoded[decodedLength] = '\0';
    ShaderBase* shader = make_shader(findCatalogueEntry(name), decoded);
    delete[] decoded;
    return shader;
}
