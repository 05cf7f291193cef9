/*
 * Keeps the chosen effect's two strings, both set or both null, and for each draw has the factory
 * make a short-lived shader from them.
 */
#include "jni/filter_effect.h"

#include "catalogue/utils.h"
#include "shadefx_log.h"

FilterEffect::~FilterEffect() { release(); }

void FilterEffect::release() {
    delete[] mName;
    delete[] mText;
    mName = nullptr;
    mText = nullptr;
}

int FilterEffect::setType(const char* name, const char* text) {
    // Runs before the check, so a refused call also drops the effect set earlier.
    release();
    if (!name || !*name || !text || !*text) {
        SHADEFX_LOGE("setType: empty effect name or shader text, no effect set");
        return -1;
    }
    mName = Utils::copyString(name);
    mText = Utils::copyString(text);
    return 0;
}

int FilterEffect::process(void* srcPixels, int width, int height, void* dstPixels, __tag_TS_OFFSCREEN** resources,
                          int count) {
    if (!hasEffect()) return -1;
    ShaderBase* shader = mFactory.getShaderObject(mName, mText);
    if (!shader) return -1;
    // Must precede doProcess, which otherwise builds its program anew; the cache outlives the
    // shader deleted below.
    shader->setProgramCache(&mPrograms);
    int r = shader->doProcess(srcPixels, width, height, dstPixels, resources, count);
    delete shader;
    return r;
}
