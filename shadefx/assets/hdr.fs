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
    highp vec3 lifted = vec3(lut(resourceTexture1, c.r).r, lut(resourceTexture1, c.g).r, lut(resourceTexture1, c.b).r);
    highp float m = lut(resourceTexture2, dot(c, vec3(0.299, 0.587, 0.114))).r;
    highp vec3 o = mix(lifted, c, m);
    gl_FragColor = vec4(lut(resourceTexture3, o.r).r, lut(resourceTexture3, o.g).g, lut(resourceTexture3, o.b).b, 1.0);
}
