// The shader classes: one object draws one effect pass for one call. The base
// runs the pass; each subclass binds its extra textures and uniforms for the
// application's fragment shader in setParam and frees them in release.
#pragma once

#include "gl/gl_program.h"
#include "gl/program_cache.h"
#include "shaders/builtin_tables.h"
#include "shaders/offscreen.h"

class ShaderBase {
public:
    ShaderBase(const char* vertexSource, const char* fragmentSource);
    virtual ~ShaderBase();
    ShaderBase(const ShaderBase&) = delete;
    ShaderBase& operator=(const ShaderBase&) = delete;

    // Draws the effect of `srcPixels` (RGBA, width x height) into `dstPixels`;
    // 1 when the pass was drawn, 0 when setParam refused it.
    virtual int doProcess(void* srcPixels, int& width, int& height, void* dstPixels, __tag_TS_OFFSCREEN** resources,
                          int count);
    // Binds the input as "texture"; non-zero: draw.
    virtual int setParam(program* prog, texture_2d* input, __tag_TS_OFFSCREEN** resources, const int& count);
    virtual void release();

    // Programs come from `cache` (kept there for the next call) instead of
    // being built and deleted in every doProcess; none: built every time.
    void setProgramCache(program_cache* cache) { mCache = cache; }

protected:
    program* createProgram(const int& width, const int& height);

    char* mVertexSource;
    char* mFragmentSource;
    int mWidth = 0;
    int mHeight = 0;
    program_cache* mCache = nullptr;
};

// Blends with a resource image: "resourceTexture", "imgSize".
class EffectAutumn : public ShaderBase {
public:
    using ShaderBase::ShaderBase;
    int setParam(program* prog, texture_2d* input, __tag_TS_OFFSCREEN** resources, const int& count) override;
    void release() override;

private:
    texture_2d* mResTexture = nullptr;
};

// "texSize".
class ShaderMosaic : public ShaderBase {
public:
    using ShaderBase::ShaderBase;
    int setParam(program* prog, texture_2d* input, __tag_TS_OFFSCREEN** resources, const int& count) override;
};

// "rangeMax"; the input stays on unit 0, the sampler's default.
class ShaderMirror : public ShaderBase {
public:
    using ShaderBase::ShaderBase;
    int setParam(program* prog, texture_2d* input, __tag_TS_OFFSCREEN** resources, const int& count) override;
};

// A resource image blended by "type" (from the index) around "center".
class ShaderInstagram : public ShaderBase {
public:
    using ShaderBase::ShaderBase;
    void setIndex(int index) { mIndex = index; }
    int getIndex() const { return mIndex; }
    int setParam(program* prog, texture_2d* input, __tag_TS_OFFSCREEN** resources, const int& count) override;
    void release() override;

private:
    int mIndex = 0;
    texture_2d* mResTexture = nullptr;
};

// "center", "angle", "whratio".
class ShaderSwirl : public ShaderBase {
public:
    using ShaderBase::ShaderBase;
    int setParam(program* prog, texture_2d* input, __tag_TS_OFFSCREEN** resources, const int& count) override;
};

// The effect's table as "resourceTexture"; draws nothing without one.
class ShaderBlackWhite : public ShaderBase {
public:
    using ShaderBase::ShaderBase;
    void setTexRes(unsigned char* table) { mTexRes = table; }
    int setParam(program* prog, texture_2d* input, __tag_TS_OFFSCREEN** resources, const int& count) override;
    void release() override;

private:
    texture_2d* mLookup = nullptr;
    unsigned char* mTexRes = nullptr;
};

// What sets the three lookup-table passes apart: the built-in table A (unit 2,
// "resourceTexture1"), the curve built in code (unit 3, "resourceTexture2"),
// and what a pass does without the effect's own table (unit 4,
// "resourceTexture3").
struct LookupSet {
    const unsigned char* tableA;
    void (*makeCurve)(unsigned char out[kLookupBytes]);
    // Logged when the effect has no table; the pass then draws nothing. None:
    // the pass is drawn without the third texture.
    const char* missing;
};
extern const LookupSet kSkinLookups;
extern const LookupSet kHdrLookups;
extern const LookupSet kLightLookups;

// One class for the skin, HDR and light passes; each is its own type, derived
// from ShaderBase, with the LookupSet it is made with.
template <const LookupSet& Set>
class ShaderLookups : public ShaderBase {
public:
    using ShaderBase::ShaderBase;
    void setTexRes(unsigned char* table) { mTexRes = table; }
    int setParam(program* prog, texture_2d* input, __tag_TS_OFFSCREEN** resources, const int& count) override;
    void release() override;

private:
    texture_2d* mTexture1 = nullptr;
    texture_2d* mTexture2 = nullptr;
    texture_2d* mTexture3 = nullptr;
    unsigned char mCurve[kLookupBytes] = {};
    unsigned char* mTexRes = nullptr;
};

// Made once, in shaders/shader_classes.cpp.
extern template class ShaderLookups<kSkinLookups>;
extern template class ShaderLookups<kHdrLookups>;
extern template class ShaderLookups<kLightLookups>;

using ShaderSkin = ShaderLookups<kSkinLookups>;
using ShaderHdr = ShaderLookups<kHdrLookups>;
using ShaderLight = ShaderLookups<kLightLookups>;
