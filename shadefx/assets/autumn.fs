precision mediump float;
varying highp vec2 vTextureCoord;
uniform sampler2D texture;
uniform sampler2D resourceTexture;
uniform highp vec2 imgSize;
void main() {
    vec4 c = texture2D(texture, vTextureCoord);
    vec4 r = texture2D(resourceTexture, vTextureCoord);
    vec3 warm = c.rgb * vec3(0.8, 0.68, 0.48) + r.rgb * 0.2;
    highp vec2 px = vTextureCoord * imgSize;
    highp float edge = min(min(px.x, px.y), min(imgSize.x - px.x, imgSize.y - px.y));
    gl_FragColor = vec4(edge < 2.0 ? r.rgb : warm, 1.0);
}
