// The GL objects of one effect pass: a linked program with the framebuffer it
// renders into, and 2D textures on fixed texture units. Every call assumes a
// GLES 2.0 context current on the calling thread.
#pragma once

#include <GLES2/gl2.h>

// Logs and clears every pending GL error, naming the call that preceded it.
void logGlErrors(const char* name);

// Compiles one shader; 0 on failure (the compiler log is logged).
GLuint loadShader(GLenum type, const char* source);
// Builds and links a program from two sources; 0 on failure (logged).
GLuint linkProgram(const char* vertexSource, const char* fragmentSource);

class texture_2d;

class program {
public:
    program(int width, int height, const char* vertexSource, const char* fragmentSource);
    // On a program linked elsewhere (0: none), which this object never deletes.
    program(int width, int height, GLuint linked);
    virtual ~program();
    program(const program&) = delete;
    program& operator=(const program&) = delete;

    // Builds and links a program from two sources; 0 on failure.
    GLuint esLoadProgram(const char* vertexSource, const char* fragmentSource);
    void useprogram();

    // Binds a texture to a sampler uniform on the texture's unit.
    void bindTexture(const char* uniformName, texture_2d* texture, GLint filter);
    void bindTexture(const char* uniformName, GLuint textureName, GLenum unit, GLint filter);

    bool has_uniform(const char* name);
    void set_uniform_1i(const char* name, long value);
    void set_uniform_1f(const char* name, float value);
    void set_uniform_2f(const char* name, float v0, float v1);
    void set_uniform_3f(const char* name, float v0, float v1, float v2);
    void save(const char** out);

    // One full-screen draw into `output`; read back into `pixels` when given.
    void dowork(texture_2d* output, unsigned char* pixels);

    GLuint getProgram() const { return mProgram; }

private:
    GLuint mProgram = 0;
    GLuint mFramebuffer = 0;
    bool mOwnsProgram = true;
    bool mInUse = false;
    int mWidth = 0;
    int mHeight = 0;
};

class texture_2d {
public:
    // colourFormat 1 is RGBA, 8 luminance; `pixels` may be none (storage only).
    texture_2d(unsigned char* pixels, int width, int height, int colourFormat, GLenum unit, GLenum dataType);
    ~texture_2d();
    texture_2d(const texture_2d&) = delete;
    texture_2d& operator=(const texture_2d&) = delete;

    int getWidth() const { return mWidth; }
    int getHeight() const { return mHeight; }
    int getColorFormart() const { return mColorFormat; }
    GLenum getTexturename() const { return mUnit; }
    GLuint getTextureId() const { return mTextureId; }

private:
    unsigned char* mPixels;
    GLuint mTextureId = 0;
    GLenum mUnit;
    int mWidth;
    int mHeight;
    int mColorFormat;
    GLenum mDataType;
};
