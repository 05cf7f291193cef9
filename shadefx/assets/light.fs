precision mediump float;
varying highp vec2 vTextureCoord;
uniform sampler2D texture;
uniform sampler2D resourceTexture1;
uniform sampler2D resourceTexture2;
uniform sampler2D resourceTexture3;
highp vec4 lut(sampler2D t, highp float v) {
    return texture2D(t, vec2((floor(v * 255.0 + 0.5) + 0.5) / 256.0, 0.5));
}
void main() {
    highp vec3 c = texture2D(texture, vTextureCoord).rgb;
    highp vec3 tone = vec3(lut(resourceTexture1, c.r).r, lut(resourceTexture1, c.g).g, lut(resourceTexture1, c.b).b);
    highp vec3 lit = vec3(lut(resourceTexture2, tone.r).r, lut(resourceTexture2, tone.g).r, lut(resourceTexture2, tone.b).r);
    gl_FragColor = vec4(lut(resourceTexture3, lit.r).r, lut(resourceTexture3, lit.g).g, lut(resourceTexture3, lit.b).b, 1.0);
}
