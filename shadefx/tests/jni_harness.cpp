// Native side of GlHarness (test code): the EGL context and the counters.
#include <GLES2/gl2.h>
#include <jni.h>
#include <malloc.h>

#include <string>

#include "egl_context.h"

namespace {
shadefx_test::EglContext* g_context = nullptr;
}

extern "C" JNIEXPORT jstring JNICALL Java_GlHarness_makeCurrent(JNIEnv* env, jclass) {
    std::string why = shadefx_test::gl_unavailable_reason();
    if (why.empty() && !g_context) {
        g_context = new shadefx_test::EglContext();  // kept for the life of the process
        if (!g_context->make_current(&why)) {
            delete g_context;
            g_context = nullptr;
        }
    }
    return env->NewStringUTF(why.c_str());
}

extern "C" JNIEXPORT jint JNICALL Java_GlHarness_liveGlObjects(JNIEnv*, jclass, jint upTo) {
    glUseProgram(0);  // a deleted program that is still current is freed only now
    int live = 0;
    for (GLuint name = 1; name <= static_cast<GLuint>(upTo); ++name)
        live += glIsTexture(name) + glIsProgram(name) + glIsShader(name) + glIsFramebuffer(name);
    return live;
}

extern "C" JNIEXPORT jlong JNICALL Java_GlHarness_heapInUse(JNIEnv*, jclass) {
    return static_cast<jlong>(mallinfo2().uordblks);
}
