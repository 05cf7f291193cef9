precision mediump float;
varying highp vec2 vTextureCoord;
uniform sampler2D texture;
uniform highp vec2 rangeMax;
void main() {
    highp vec2 c = vTextureCoord;
    if (c.x > 0.5) c.x = 1.0 - c.x;
    gl_FragColor = texture2D(texture, min(c, rangeMax));
}
