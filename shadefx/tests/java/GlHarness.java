// What the application does around the library: a current GLES 2 context on
// this thread, and a look at what the GL and the C heap hold.
public final class GlHarness {
    static {
        System.loadLibrary("ShadeFxTestHarness");
    }

    private GlHarness() {}

    // "" once a context is current, otherwise why not.
    public static native String makeCurrent();
    // Names 1..upTo that are live textures, programs, shaders or framebuffers.
    public static native int liveGlObjects(int upTo);
    // Bytes in use on the C heap.
    public static native long heapInUse();
}
