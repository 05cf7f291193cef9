// The effect the application chose: its shader file name and its fragment
// shader as hexadecimal text, kept until the next choice.
#pragma once

#include "catalogue/shader_factory.h"

class FilterEffect {
public:
    FilterEffect() = default;
    virtual ~FilterEffect();
    FilterEffect(const FilterEffect&) = delete;
    FilterEffect& operator=(const FilterEffect&) = delete;

    // Drops the effect's strings; the compiled programs stay for the next effect.
    void release();
    // Keeps copies of both; an empty or missing one keeps no effect (-1).
    int setType(const char* name, const char* text);
    bool hasEffect() const { return mName && mText; }
    // Draws the effect of `srcPixels` into `dstPixels`; -1 without an effect.
    int process(void* srcPixels, int width, int height, void* dstPixels, __tag_TS_OFFSCREEN** resources, int count);

    const char* name() const { return mName; }
    const char* text() const { return mText; }
    const program_cache& programs() const { return mPrograms; }

private:
    char* mName = nullptr;
    char* mText = nullptr;
    ShaderFactory mFactory;
    // The programs of every effect drawn so far; deleted with this object (uninit).
    program_cache mPrograms;
};
