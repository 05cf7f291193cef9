// Picks the shader class of an effect by its shader file name and builds it
// with the built-in vertex shader and the application's fragment shader.
#pragma once

#include "shaders/shader_base.h"

enum class ShaderKind { Autumn, Mirror, Mosaic, Instagram, Swirl, BlackWhite, Skin, Hdr, Light };

struct CatalogueEntry {
    const char* name;  // shader file name, compared whole and case-sensitively
    ShaderKind kind;
    int index;  // ShaderInstagram's index; 0 for the others
};

// The catalogue in the order it is searched; none for a name not in it.
const CatalogueEntry* findCatalogueEntry(const char* name);

class ShaderFactory {
public:
    // A new shader object owned by the caller; `hexText` is the fragment
    // shader as hexadecimal text. Names not in the catalogue get a ShaderBase.
    ShaderBase* getShaderObject(const char* name, const char* hexText);
};
