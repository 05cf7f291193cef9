// The application's side of the library, as the tests and the demo use it.
package com.lumacam.lumaphoto.shadefx.jni;

import android.graphics.Bitmap;

public final class ShadeFxJni {
    static {
        System.loadLibrary("ShadeFxJni");
    }

    private ShadeFxJni() {}

    public static native int init();
    public static native void uninit();
    // The effect's shader file name and its fragment shader as hexadecimal text.
    public static native int setType(String effectName, String shaderHex);
    public static native int shadeFx(Bitmap src, Bitmap dst, Bitmap[] resources);
}
