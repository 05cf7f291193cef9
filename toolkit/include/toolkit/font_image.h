// The built-in font image, generated at build time by tools/fontgen: the UTF-8
// decoding table, the font header, the code point table and the run-length
// coded glyph pixels, 32-bit words little-endian.
#pragma once

extern const unsigned char font_image[];
extern const unsigned int font_image_size;
