// NDK bitmap stand-in: reads the fields of the Java bitmap stand-in; the pixels
// live in its direct buffer, which stays put while the bitmap is locked.
#include <android/bitmap.h>

namespace {

// The bitmap class as seen from `env`; none (and no pending exception) if `obj` is not one.
jclass bitmap_class(JNIEnv* env, jobject obj) {
    // A null argument is turned away before the first JNI call, since the env pointer itself is
    // needed to make one.
    if (!env || !obj) return nullptr;
    jclass cls = env->FindClass("android/graphics/Bitmap");
    if (!cls) {
        // A failed FindClass leaves a Java exception pending, and most JNI calls must not be made
        // in that state. Clearing it lets the caller answer with a plain result code.
        env->ExceptionClear();
        return nullptr;
    }
    // IsInstanceOf is also true for a subclass, so the fields are looked up through the returned
    // `cls` and not through the object's own class.
    if (!env->IsInstanceOf(obj, cls)) {
        env->DeleteLocalRef(cls);
        return nullptr;
    }
    return cls;
}

int int_field(JNIEnv* env, jclass cls, jobject obj, const char* name) {
    return env->GetIntField(obj, env->GetFieldID(cls, name, "I"));
}

}  // namespace

// A null `info` is accepted: the call then just tells whether `jbitmap` is a bitmap.
extern "C" int AndroidBitmap_getInfo(JNIEnv* env, jobject jbitmap, AndroidBitmapInfo* info) {
    jclass cls = bitmap_class(env, jbitmap);
    if (!cls) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    if (info) {
        info->width = static_cast<uint32_t>(int_field(env, cls, jbitmap, "mWidth"));
        info->height = static_cast<uint32_t>(int_field(env, cls, jbitmap, "mHeight"));
        info->stride = static_cast<uint32_t>(int_field(env, cls, jbitmap, "mRowBytes"));
        info->format = int_field(env, cls, jbitmap, "mNativeFormat");
        info->flags = 0;
    }
    env->DeleteLocalRef(cls);
    return ANDROID_BITMAP_RESULT_SUCCESS;
}

extern "C" int AndroidBitmap_lockPixels(JNIEnv* env, jobject jbitmap, void** addrPtr) {
    jclass cls = bitmap_class(env, jbitmap);
    if (!cls) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    jobject buffer = env->GetObjectField(jbitmap, env->GetFieldID(cls, "mBuffer", "Ljava/nio/ByteBuffer;"));
    // The address is null for a buffer that is not direct. That case and a missing buffer both end
    // in ALLOCATION_FAILED, with the lock count untouched.
    void* pixels = buffer ? env->GetDirectBufferAddress(buffer) : nullptr;
    // This drops the local reference, not the buffer: the bitmap's mBuffer field still refers to
    // it, so `pixels` stays valid.
    if (buffer) env->DeleteLocalRef(buffer);
    if (!pixels) {
        env->DeleteLocalRef(cls);
        return ANDROID_BITMAP_RESULT_ALLOCATION_FAILED;
    }
    jfieldID lock = env->GetFieldID(cls, "mLockCount", "I");
    // Counted once the address is known, so a failed lock needs no unlock. A null `addrPtr` still
    // takes a lock that has to be given back.
    env->SetIntField(jbitmap, lock, env->GetIntField(jbitmap, lock) + 1);
    env->DeleteLocalRef(cls);
    if (addrPtr) *addrPtr = pixels;
    return ANDROID_BITMAP_RESULT_SUCCESS;
}

extern "C" int AndroidBitmap_unlockPixels(JNIEnv* env, jobject jbitmap) {
    jclass cls = bitmap_class(env, jbitmap);
    if (!cls) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    jfieldID lock = env->GetFieldID(cls, "mLockCount", "I");
    int count = env->GetIntField(jbitmap, lock);
    env->DeleteLocalRef(cls);
    if (count <= 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;  // not locked
    // Locks nest: after two locks the count is 2, and the first unlock leaves it at 1.
    env->SetIntField(jbitmap, lock, count - 1);
    return ANDROID_BITMAP_RESULT_SUCCESS;
}
