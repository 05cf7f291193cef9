// The library's JNI entry points for com.lumacam.lumaphoto.shadefx.jni.ShadeFxJni.
// All of them run on the application's GL thread, with its context current.
#include <android/bitmap.h>
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jni/filter_effect.h"
#include "shadefx_log.h"

// The one effect object of the process: made by the first setType, deleted by uninit, null before
// and after. It is read and written without a lock.
FilterEffect* g_pFilterEffect = nullptr;

namespace {

// Resource bitmaps are uploaded as tightly packed RGBA rows.
constexpr uint32_t kResourceFormat = 0x305;

// One resource bitmap for the length of a call: its descriptor and its lock.
struct Resource {
    // Local reference, kept even when the bitmap is left out, so that run_effect can delete it.
    jobject ref = nullptr;
    // True only once the lock has succeeded; it decides both whether desc is handed on and whether
    // the bitmap is unlocked.
    bool locked = false;
    __tag_TS_OFFSCREEN desc{};
};

// Takes resource bitmap i; a bitmap that is not a lockable RGBA_8888 one is left
// out (its entry stays none) rather than read past its pixels.
void take_resource(JNIEnv* env, jobjectArray array, jsize i, Resource& res) {
    // Stored before the checks, so the early returns below still leave the reference to be deleted
    // by run_effect.
    res.ref = env->GetObjectArrayElement(array, i);
    AndroidBitmapInfo info{};
    void* pixels = nullptr;
    if (AndroidBitmap_getInfo(env, res.ref, &info) != ANDROID_BITMAP_RESULT_SUCCESS ||
        info.format != ANDROID_BITMAP_FORMAT_RGBA_8888) {
        SHADEFX_LOGE("Res[%d] is not an RGBA_8888 bitmap, left out", static_cast<int>(i));
        return;
    }
    if (AndroidBitmap_lockPixels(env, res.ref, &pixels) != ANDROID_BITMAP_RESULT_SUCCESS) {
        SHADEFX_LOGE("Res[%d] AndroidBitmap_lockPixels() failed, left out", static_cast<int>(i));
        return;
    }
    // Set only past both checks; the early returns above leave it false, and desc then stays
    // zeroed and unused.
    res.locked = true;
    res.desc.ppu8Plane[0] = static_cast<uint8_t*>(pixels);
    res.desc.i32Width = static_cast<int32_t>(info.width);
    res.desc.i32Height = static_cast<int32_t>(info.height);
    res.desc.pi32Stride[0] = static_cast<int32_t>(info.width * 4);
    res.desc.u32Format = kResourceFormat;
    // The low 32 bits of the address, as the phone's 32-bit build prints it.
    SHADEFX_LOGI("Res[%d]->ppu8Plane[0] = %x", static_cast<int>(i),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(pixels)));
    SHADEFX_LOGI("Res[%d]->i32Width = %d", static_cast<int>(i), res.desc.i32Width);
    SHADEFX_LOGI("Res[%d]->i32Height = %d", static_cast<int>(i), res.desc.i32Height);
}

// Draws the effect with the resources of `array` (may be null).
void run_effect(JNIEnv* env, void* src, const AndroidBitmapInfo& srcInfo, void* dst, jobjectArray array) {
    // A null array counts as zero resources, and the effect is still drawn.
    const jsize resourcenum = array ? env->GetArrayLength(array) : 0;
    SHADEFX_LOGI("resourcenum = %d", static_cast<int>(resourcenum));
    // Sized once and never grown: descs holds pointers into these elements, which a reallocation
    // would leave dangling.
    std::vector<Resource> resources(static_cast<size_t>(resourcenum));
    std::vector<__tag_TS_OFFSCREEN*> descs(static_cast<size_t>(resourcenum), nullptr);
    for (jsize i = 0; i < resourcenum; ++i) {
        take_resource(env, array, i, resources[static_cast<size_t>(i)]);
        // Entries keep their index. With three bitmaps of which the second is left out, descs is
        // {first, null, third} and the count is still 3, so the shader classes have to test each
        // pointer.
        if (resources[static_cast<size_t>(i)].locked) descs[static_cast<size_t>(i)] = &resources[static_cast<size_t>(i)].desc;
    }
    // The pixel pointers in descs are valid only while the bitmaps are locked, so the unlocking
    // waits until process has returned. Its result is not passed on.
    g_pFilterEffect->process(src, static_cast<int>(srcInfo.width), static_cast<int>(srcInfo.height), dst,
                             resourcenum > 0 ? descs.data() : nullptr, static_cast<int>(resourcenum));
    for (Resource& res : resources) {
        if (res.locked) AndroidBitmap_unlockPixels(env, res.ref);
        if (res.ref) env->DeleteLocalRef(res.ref);
    }
    SHADEFX_LOGI("finish all job");
}

}  // namespace

// Returns a NUL-terminated UTF-8 copy from malloc, which the caller releases with free, not
// delete[]. The result is null for a null or empty string, a failed conversion or a failed
// allocation.
extern "C" JNIEXPORT char* jstringTostring(JNIEnv* env, jstring jstr) {
    if (!jstr) return nullptr;
    jclass stringClass = env->FindClass("java/lang/String");
    jstring encoding = env->NewStringUTF("utf-8");
    jmethodID getBytes = env->GetMethodID(stringClass, "getBytes", "(Ljava/lang/String;)[B");
    // String.getBytes yields standard UTF-8, whereas JNI's own string functions use modified
    // UTF-8: U+1F600 takes 4 bytes here and 6 there.
    jbyteArray bytes = static_cast<jbyteArray>(env->CallObjectMethod(jstr, getBytes, encoding));
    char* result = nullptr;
    // Tested right after the call, because most JNI functions may not be called while an exception
    // is pending. Clearing it also keeps it from being thrown in the Java caller.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        SHADEFX_LOGE("jstringTostring: getBytes failed");
    } else if (bytes) {
        jsize length = env->GetArrayLength(bytes);
        jbyte* elements = env->GetByteArrayElements(bytes, nullptr);
        if (length > 0 && elements) {
            // One byte more than the array, which carries no terminator: "abc" has length 3 and
            // takes 4 bytes.
            result = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
            if (result) {
                memcpy(result, elements, static_cast<size_t>(length));
                result[length] = '\0';
            }
        }
        if (elements) env->ReleaseByteArrayElements(bytes, elements, 0);
        env->DeleteLocalRef(bytes);
    }
    env->DeleteLocalRef(encoding);
    env->DeleteLocalRef(stringClass);
    return result;
}

// Nothing to set up: the effect object is made by setType.
extern "C" JNIEXPORT jint JNICALL Java_com_lumacam_lumaphoto_shadefx_jni_ShadeFxJni_init(JNIEnv*, jobject) {
    return 0;
}

// Deleting the object also destroys its program cache, which deletes GL programs, so the context
// they were made on must be current. A second call finds null and does nothing, and a later
// setType starts again with an empty cache.
extern "C" JNIEXPORT void JNICALL Java_com_lumacam_lumaphoto_shadefx_jni_ShadeFxJni_uninit(JNIEnv*, jobject) {
    if (g_pFilterEffect) {
        g_pFilterEffect->release();
        delete g_pFilterEffect;
    }
    g_pFilterEffect = nullptr;
}

extern "C" JNIEXPORT jint JNICALL Java_com_lumacam_lumaphoto_shadefx_jni_ShadeFxJni_setType(JNIEnv* env, jobject,
                                                                                          jstring name,
                                                                                          jstring text) {
    // Reused for every later choice, so programs already built survive a change of effect.
    if (!g_pFilterEffect) g_pFilterEffect = new FilterEffect();
    char* effectName = jstringTostring(env, name);
    char* shaderText = jstringTostring(env, text);
    int r = g_pFilterEffect->setType(effectName, shaderText);
    // setType has made its own copies, so these go whatever it returned; free accepts the null of
    // a failed conversion.
    free(effectName);
    free(shaderText);
    return r;
}

// Returns -1 only when no effect is set. Every later exit returns 0, whether or not something was
// drawn, and the log tells the cases apart.
extern "C" JNIEXPORT jint JNICALL Java_com_lumacam_lumaphoto_shadefx_jni_ShadeFxJni_shadeFx(JNIEnv* env, jobject,
                                                                                          jobject srcBitmap,
                                                                                          jobject dstBitmap,
                                                                                          jobjectArray resources) {
    if (!g_pFilterEffect || !g_pFilterEffect->hasEffect()) {
        SHADEFX_LOGE("Are you sure you have set the effect type?");
        return -1;
    }
    AndroidBitmapInfo srcInfo{}, dstInfo{};
    // The bitmap functions return 0 on success and negative codes on failure. Nothing is locked
    // yet, so this exit has nothing to undo.
    if (AndroidBitmap_getInfo(env, srcBitmap, &srcInfo) < 0 || AndroidBitmap_getInfo(env, dstBitmap, &dstInfo) < 0) {
        SHADEFX_LOGE("AndroidBitmap_getInfo src or out bitmap failed");
        return 0;
    }
    SHADEFX_LOGI("src: width = %d, height = %d, stride = %d", static_cast<int>(srcInfo.width),
                 static_cast<int>(srcInfo.height), static_cast<int>(srcInfo.stride));
    void* src = nullptr;
    void* dst = nullptr;
    const bool srcLocked = AndroidBitmap_lockPixels(env, srcBitmap, &src) >= 0;
    // Tried only once the source is locked, so the failure branch has at most the source to
    // unlock.
    const bool dstLocked = srcLocked && AndroidBitmap_lockPixels(env, dstBitmap, &dst) >= 0;
    if (!srcLocked || !dstLocked) {
        SHADEFX_LOGE("AndroidBitmap_lockPixels() failed ! error");
        if (srcLocked) AndroidBitmap_unlockPixels(env, srcBitmap);
        return 0;
    }
    // A 565 source is only logged and any other format but RGBA_8888 passes silently; neither is
    // drawn, and both still reach the unlocks at the end.
    if (srcInfo.format == ANDROID_BITMAP_FORMAT_RGB_565) {
        SHADEFX_LOGE("format is ANDROID_BITMAP_FORMAT_RGB_565");
    } else if (srcInfo.format == ANDROID_BITMAP_FORMAT_RGBA_8888) {
        SHADEFX_LOGI("format is ANDROID_BITMAP_FORMAT_RGBA_8888");
        // The read-back writes width x height RGBA pixels of the source's size.
        if (dstInfo.format != ANDROID_BITMAP_FORMAT_RGBA_8888 || dstInfo.width < srcInfo.width ||
            dstInfo.height < srcInfo.height) {
            // Either dimension is enough to refuse: a 1000x800 source with a 1200x600 output ends
            // here because 600 < 800, before anything is drawn.
            SHADEFX_LOGE("out bitmap must be RGBA_8888 and at least %dx%d, is format %d %dx%d",
                         static_cast<int>(srcInfo.width), static_cast<int>(srcInfo.height),
                         static_cast<int>(dstInfo.format), static_cast<int>(dstInfo.width),
                         static_cast<int>(dstInfo.height));
        } else {
            run_effect(env, src, srcInfo, dst, resources);
        }
    }
    AndroidBitmap_unlockPixels(env, srcBitmap);
    AndroidBitmap_unlockPixels(env, dstBitmap);
    return 0;
}
