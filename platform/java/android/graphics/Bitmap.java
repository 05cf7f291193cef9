// Stand-in for the platform's bitmap class on a workstation: a size, a pixel
// format, pixel storage in a direct buffer and the lock count that the NDK
// bitmap interface keeps (platform/src/bitmap.cpp reads these fields).
package android.graphics;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

public final class Bitmap {
    public enum Config {
        ALPHA_8(8, 1), RGB_565(4, 2), ARGB_4444(7, 2), ARGB_8888(1, 4);

        final int nativeFormat;
        final int bytesPerPixel;

        Config(int nativeFormat, int bytesPerPixel) {
            this.nativeFormat = nativeFormat;
            this.bytesPerPixel = bytesPerPixel;
        }
    }

    private final int mWidth;
    private final int mHeight;
    private final int mRowBytes;
    private final int mNativeFormat;
    private final Config mConfig;
    private final ByteBuffer mBuffer;
    private int mLockCount;

    private Bitmap(int width, int height, Config config) {
        mWidth = width;
        mHeight = height;
        mConfig = config;
        mNativeFormat = config.nativeFormat;
        mRowBytes = width * config.bytesPerPixel;
        mBuffer = ByteBuffer.allocateDirect(mRowBytes * height).order(ByteOrder.nativeOrder());
    }

    public static Bitmap createBitmap(int width, int height, Config config) {
        if (width <= 0 || height <= 0) throw new IllegalArgumentException("width and height must be > 0");
        return new Bitmap(width, height, config);
    }

    public int getWidth() { return mWidth; }
    public int getHeight() { return mHeight; }
    public int getRowBytes() { return mRowBytes; }
    public Config getConfig() { return mConfig; }
    // How many locks are outstanding (0 once every lock was undone).
    public int getLockCount() { return mLockCount; }

    // Pixel bytes as stored, row after row.
    public void copyPixelsToBuffer(ByteBuffer dst) {
        ByteBuffer src = mBuffer.duplicate();
        src.clear();
        dst.put(src);
    }

    public void copyPixelsFromBuffer(ByteBuffer src) {
        ByteBuffer dst = mBuffer.duplicate();
        dst.clear();
        dst.put(src);
    }
}
