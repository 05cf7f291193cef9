precision mediump float;
varying highp vec2 vTextureCoord;
uniform sampler2D texture;
uniform highp vec2 texSize;
void main() {
    highp vec2 cell = floor(vTextureCoord * texSize / 8.0) * 8.0 + 4.5;
    gl_FragColor = texture2D(texture, cell / texSize);
}
