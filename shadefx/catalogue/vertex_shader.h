// The vertex shader every effect is drawn with: a full-screen quad that hands
// the texture coordinate to the fragment shader as vTextureCoord.
#pragma once

inline constexpr const char kVertexShader[] =
    "attribute highp vec4 position;    attribute highp vec2 inputTextureCoordinate;    varying highp vec2 "
    "vTextureCoord;    void main()    {        gl_Position = position;        vTextureCoord = "
    "inputTextureCoordinate.xy;    }";
