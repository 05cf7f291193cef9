precision mediump float;
varying highp vec2 vTextureCoord;
uniform sampler2D texture;
uniform highp vec2 center;
uniform highp float angle;
uniform highp float whratio;
void main() {
    highp vec2 d = vTextureCoord - center;
    d.x *= whratio;
    highp float r = length(d);
    if (r < 0.5) {
        highp float p = (0.5 - r) / 0.5;
        highp float a = angle * p * p;
        highp float s = sin(a);
        highp float c = cos(a);
        d = vec2(d.x * c - d.y * s, d.x * s + d.y * c);
    }
    d.x /= whratio;
    gl_FragColor = texture2D(texture, center + d);
}
