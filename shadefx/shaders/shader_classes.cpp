/*
 * Supplies each effect's textures and uniforms for the pass that ShaderBase::doProcess runs. A
 * setParam here first checks the program, usually through the base version that also binds the
 * input, then adds what its fragment shader reads; returning 0 stops the draw. Textures made there
 * are held in members until release drops them. Since setParam overwrites those members without
 * deleting, release has to run between two calls, as doProcess ensures. Units 0 and 1 belong to
 * the pass itself, so extra textures start at unit 2.
 */
#include "shaders/shader_base.h"
#include "shadefx_log.h"

namespace {

// A texture of the first resource image on unit 2; none without one.
texture_2d* first_resource_texture(__tag_TS_OFFSCREEN** resources) {
    // The second test covers a first bitmap that was left out: its entry is null although the
    // array is not.
    if (!resources || !resources[0]) return nullptr;
    const __tag_TS_OFFSCREEN* res = resources[0];
    return new texture_2d(res->ppu8Plane[0], res->i32Width, res->i32Height, 1, GL_TEXTURE2, GL_UNSIGNED_BYTE);
}

// A 256x1 lookup texture; the table is only read.
texture_2d* lookup_texture(const unsigned char* table, GLenum unit) {
    return new texture_2d(const_cast<unsigned char*>(table), kLookupEntries, 1, 1, unit, GL_UNSIGNED_BYTE);
}

// Takes the pointer by reference to null the member itself, so a repeated release deletes nothing
// twice.
void drop(texture_2d*& texture) {
    delete texture;
    texture = nullptr;
}

}  // namespace

int EffectAutumn::setParam(program* prog, texture_2d* input, __tag_TS_OFFSCREEN** resources, const int& count) {
    if (!ShaderBase::setParam(prog, input, resources, count)) return 0;
    mResTexture = first_resource_texture(resources);
    // Without a resource image the pass is still drawn, unlike ShaderInstagram, which refuses.
    if (mResTexture) prog->bindTexture("resourceTexture", mResTexture, GL_LINEAR);
    prog->set_uniform_2f("imgSize", static_cast<float>(mWidth), static_cast<float>(mHeight));
    return 1;
}

void EffectAutumn::release() { drop(mResTexture); }

int ShaderMosaic::setParam(program* prog, texture_2d* input, __tag_TS_OFFSCREEN** resources, const int& count) {
    if (!ShaderBase::setParam(prog, input, resources, count)) return 0;
    prog->set_uniform_2f("texSize", static_cast<float>(mWidth), static_cast<float>(mHeight));
    return 1;
}

int ShaderMirror::setParam(program* prog, texture_2d* /*input*/, __tag_TS_OFFSCREEN** /*resources*/,
                           const int& /*count*/) {
    if (!prog) return 0;
    prog->set_uniform_2f("rangeMax", 0.999f, 0.999f);
    return 1;
}

int ShaderInstagram::setParam(program* prog, texture_2d* input, __tag_TS_OFFSCREEN** resources, const int& count) {
    if (!ShaderBase::setParam(prog, input, resources, count)) return 0;
    mResTexture = first_resource_texture(resources);
    if (!mResTexture) return 0;
    prog->bindTexture("resourceTexture", mResTexture, GL_LINEAR);
    // Index 0 gives 0.1 and each step adds 0.05, so index 3 gives 0.25.
    prog->set_uniform_1f("type", static_cast<float>(0.1 + mIndex * 0.05));
    prog->set_uniform_2f("center", 0.5f, 0.5f);
    return 1;
}

void ShaderInstagram::release() { drop(mResTexture); }

int ShaderSwirl::setParam(program* prog, texture_2d* input, __tag_TS_OFFSCREEN** resources, const int& count) {
    if (!ShaderBase::setParam(prog, input, resources, count)) return 0;
    prog->set_uniform_2f("center", 0.5f, 0.5f);
    prog->set_uniform_1f("angle", 3.0f);
    // Both sides are cast first, as an integer division would turn 1920x1080 into 1 instead of
    // about 1.78.
    prog->set_uniform_1f("whratio", static_cast<float>(mWidth) / static_cast<float>(mHeight));
    return 1;
}

int ShaderBlackWhite::setParam(program* prog, texture_2d* input, __tag_TS_OFFSCREEN** resources, const int& count) {
    if (!ShaderBase::setParam(prog, input, resources, count)) return 0;
    if (!mTexRes) {
        SHADEFX_LOGD("ShaderBlackWhite no resource ----- mTexRes===null");
        return 0;
    }
    mLookup = lookup_texture(mTexRes, GL_TEXTURE2);
    prog->bindTexture("resourceTexture", mLookup, GL_LINEAR);
    return 1;
}

void ShaderBlackWhite::release() { drop(mLookup); }

const LookupSet kSkinLookups = {kSkinTableA, makeSkinMask, nullptr};
const LookupSet kHdrLookups = {kHdrTableA, makeHdrMask, "ShaderHdr no resource ----- mTexRes===null"};
const LookupSet kLightLookups = {kLightTableA, makeLightCurve, "ShaderLight no resource ----- mTexRes===null"};

template <const LookupSet& Set>
int ShaderLookups<Set>::setParam(program* prog, texture_2d* input, __tag_TS_OFFSCREEN** resources, const int& count) {
    if (!ShaderBase::setParam(prog, input, resources, count)) return 0;
    // For skin, missing is null, so a pass without a table goes on with two textures; HDR and
    // light stop here before making any.
    if (!mTexRes && Set.missing) {
        SHADEFX_LOGD("%s", Set.missing);
        return 0;
    }
    mTexture1 = lookup_texture(Set.tableA, GL_TEXTURE2);
    prog->bindTexture("resourceTexture1", mTexture1, GL_LINEAR);
    // The curve must be filled before the texture is made from it. As a member, mCurve stays valid
    // for as long as mTexture2.
    Set.makeCurve(mCurve);
    mTexture2 = lookup_texture(mCurve, GL_TEXTURE3);
    prog->bindTexture("resourceTexture2", mTexture2, GL_LINEAR);
    if (mTexRes) {
        mTexture3 = lookup_texture(mTexRes, GL_TEXTURE4);
        prog->bindTexture("resourceTexture3", mTexture3, GL_LINEAR);
    }
    return 1;
}

template <const LookupSet& Set>
void ShaderLookups<Set>::release() {
    drop(mTexture1);
    drop(mTexture2);
    drop(mTexture3);
}

// The template bodies exist only in this file, so other files link to these instantiations. A
// further LookupSet needs its line here, after the definitions, and an extern one in the header.
template class ShaderLookups<kSkinLookups>;
template class ShaderLookups<kHdrLookups>;
template class ShaderLookups<kLightLookups>;
