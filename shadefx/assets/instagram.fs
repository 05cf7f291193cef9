precision mediump float;
varying highp vec2 vTextureCoord;
uniform sampler2D texture;
uniform sampler2D resourceTexture;
uniform highp float type;
uniform highp vec2 center;
void main() {
    vec4 c = texture2D(texture, vTextureCoord);
    vec4 r = texture2D(resourceTexture, vTextureCoord);
    vec3 blended = mix(c.rgb, c.rgb * r.rgb, type);
    highp float d = distance(vTextureCoord, center);
    gl_FragColor = vec4(blended * (1.0 - 0.6 * d * d), 1.0);
}
