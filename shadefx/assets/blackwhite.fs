precision mediump float;
varying highp vec2 vTextureCoord;
uniform sampler2D texture;
uniform sampler2D resourceTexture;
highp vec4 lut(sampler2D t, highp float v) {
    return texture2D(t, vec2((floor(v * 255.0 + 0.5) + 0.5) / 256.0, 0.5));
}
void main() {
    vec4 c = texture2D(texture, vTextureCoord);
    highp float v = lut(resourceTexture, dot(c.rgb, vec3(0.299, 0.587, 0.114))).r;
    gl_FragColor = vec4(v, v, v, 1.0);
}
