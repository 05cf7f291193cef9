// The library in a real JVM: the four entry points of ShadeFxJni on bitmaps of
// the bitmap stand-in, with a GLES 2 context made current by GlHarness.
// Exit status 0 when every check holds, 77 when GL cannot run here, 1 otherwise.
import android.graphics.Bitmap;
import com.lumacam.lumaphoto.shadefx.jni.ShadeFxJni;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

public final class ShadeFxJniTest {
    static int passed = 0;
    static int failed = 0;
    static String current = "";

    static void check(boolean ok, String what) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAILED: " + current + ": " + what);
        }
    }

    // --- pictures -------------------------------------------------------------

    static Bitmap rgba(int w, int h, int seed) {
        Bitmap b = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888);
        byte[] px = new byte[w * h * 4];
        for (int i = 0; i < w * h; i++) {
            px[i * 4] = (byte) (i * 7 + seed);
            px[i * 4 + 1] = (byte) (i * 3 + seed * 5);
            px[i * 4 + 2] = (byte) (i * 11 + seed * 3);
            px[i * 4 + 3] = (byte) 255;
        }
        b.copyPixelsFromBuffer(ByteBuffer.wrap(px));
        return b;
    }

    static Bitmap filled(int w, int h, Bitmap.Config config, int value) {
        Bitmap b = Bitmap.createBitmap(w, h, config);
        byte[] px = new byte[b.getRowBytes() * h];
        Arrays.fill(px, (byte) value);
        b.copyPixelsFromBuffer(ByteBuffer.wrap(px));
        return b;
    }

    static byte[] pixels(Bitmap b) {
        ByteBuffer buf = ByteBuffer.allocate(b.getRowBytes() * b.getHeight());
        b.copyPixelsToBuffer(buf);
        return buf.array();
    }

    static byte[] mirrored(byte[] src, int w, int h) {
        byte[] out = new byte[src.length];
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int from = x < w / 2 ? x : w - 1 - x;
                System.arraycopy(src, (y * w + from) * 4, out, (y * w + x) * 4, 4);
            }
        return out;
    }

    // --- the sample shaders, hex-encoded as the application hands them over ----

    static String shader(String name) throws IOException {
        byte[] text = Files.readAllBytes(Paths.get(System.getProperty("shadefx.assets"), name));
        StringBuilder hex = new StringBuilder();
        for (byte c : text) hex.append(String.format("%02x", c & 0xff));
        return hex.toString();
    }

    // --- the library's log lines, from the simulated phone's log store ----------

    static Path logStore() {
        return Paths.get(System.getenv("DEVICE_ROOT"), "sim", "log", "main");
    }

    static int logMark() throws IOException {
        return Files.exists(logStore()) ? Files.readAllLines(logStore(), StandardCharsets.UTF_8).size() : 0;
    }

    // Messages of tag SHADEFX_LOG written since `mark`, as "<priority> <message>".
    static List<String> logSince(int mark) throws IOException {
        List<String> out = new ArrayList<>();
        if (!Files.exists(logStore())) return out;
        List<String> lines = Files.readAllLines(logStore(), StandardCharsets.UTF_8);
        for (String line : lines.subList(Math.min(mark, lines.size()), lines.size())) {
            int tab = line.indexOf('\t');
            if (tab < 0) continue;
            String[] head = line.substring(0, tab).split(" ");
            if (head.length < 5 || !head[4].equals("SHADEFX_LOG")) continue;
            out.add(head[3] + " " + line.substring(tab + 1));
        }
        return out;
    }

    static boolean logged(List<String> lines, String entry) {
        return lines.contains(entry);
    }

    static boolean unlocked(Bitmap... bitmaps) {
        for (Bitmap b : bitmaps)
            if (b != null && b.getLockCount() != 0) return false;
        return true;
    }

    // --- the cases ------------------------------------------------------------

    static void beforeSetType() throws IOException {
        current = "shadeFx before setType";
        Bitmap src = rgba(8, 8, 1), dst = filled(8, 8, Bitmap.Config.ARGB_8888, 0x42);
        int mark = logMark();
        check(ShadeFxJni.init() == 0, "init answers 0");
        check(ShadeFxJni.shadeFx(src, dst, null) == -1, "result -1");
        check(Arrays.equals(pixels(dst), pixels(filled(8, 8, Bitmap.Config.ARGB_8888, 0x42))), "destination untouched");
        check(logged(logSince(mark), "6 Are you sure you have set the effect type?"), "error line");
        check(unlocked(src, dst), "nothing left locked");
    }

    static void copyAndMirror() throws IOException {
        current = "setType + shadeFx";
        Bitmap src = rgba(24, 16, 2), dst = filled(24, 16, Bitmap.Config.ARGB_8888, 0);
        check(ShadeFxJni.setType("effect_copy_sample.fs", shader("copy.fs")) == 0, "setType answers 0");
        int mark = logMark();
        check(ShadeFxJni.shadeFx(src, dst, null) == 0, "result 0");
        check(Arrays.equals(pixels(dst), pixels(src)), "an unknown name draws the shader as given: a copy");
        List<String> log = logSince(mark);
        check(logged(log, "4 src: width = 24, height = 16, stride = 96"), "source line");
        check(logged(log, "4 format is ANDROID_BITMAP_FORMAT_RGBA_8888"), "format line");
        check(logged(log, "4 resourcenum = 0"), "no resources with a null array");
        check(logged(log, "4 finish all job"), "finish line");

        check(ShadeFxJni.setType("effect_h_symmetry.fs", shader("mirror.fs")) == 0, "setType mirror");
        check(ShadeFxJni.shadeFx(src, dst, new Bitmap[0]) == 0, "mirror result");
        check(Arrays.equals(pixels(dst), mirrored(pixels(src), 24, 16)), "left half mirrored");
        check(unlocked(src, dst), "nothing left locked");
    }

    static void secondSetTypeWins() throws IOException {
        current = "setType twice";
        Bitmap src = rgba(16, 16, 3), dst = filled(16, 16, Bitmap.Config.ARGB_8888, 0);
        ShadeFxJni.setType("effect_mosaic.fs", shader("mosaic.fs"));
        ShadeFxJni.setType("effect_h_symmetry.fs", shader("mirror.fs"));
        ShadeFxJni.shadeFx(src, dst, null);
        check(Arrays.equals(pixels(dst), mirrored(pixels(src), 16, 16)), "only the second effect is drawn");
    }

    static void resources() throws IOException {
        current = "resource bitmaps";
        Bitmap src = rgba(16, 8, 4), dst = filled(16, 8, Bitmap.Config.ARGB_8888, 0);
        Bitmap res = rgba(16, 8, 9);
        ShadeFxJni.setType("effect_korea.fs", shader("instagram.fs"));
        int mark = logMark();
        check(ShadeFxJni.shadeFx(src, dst, new Bitmap[] {res}) == 0, "result 0");
        List<String> log = logSince(mark);
        check(logged(log, "4 resourcenum = 1"), "one resource");
        check(logged(log, "4 Res[0]->i32Width = 16") && logged(log, "4 Res[0]->i32Height = 8"), "resource size lines");
        check(!Arrays.equals(pixels(dst), pixels(filled(16, 8, Bitmap.Config.ARGB_8888, 0))), "drawn");
        check(unlocked(src, dst, res), "every bitmap unlocked again");

        // A resource that is not an RGBA_8888 bitmap is left out: this class then draws nothing.
        Bitmap dst2 = filled(16, 8, Bitmap.Config.ARGB_8888, 0x17);
        mark = logMark();
        check(ShadeFxJni.shadeFx(src, dst2, new Bitmap[] {filled(16, 8, Bitmap.Config.RGB_565, 1)}) == 0, "565 resource");
        check(ShadeFxJni.shadeFx(src, dst2, new Bitmap[] {null}) == 0, "null resource");
        log = logSince(mark);
        check(logged(log, "6 Res[0] is not an RGBA_8888 bitmap, left out"), "left-out line");
        check(Arrays.equals(pixels(dst2), pixels(filled(16, 8, Bitmap.Config.ARGB_8888, 0x17))), "destination untouched");
    }

    static void refusedBitmaps() throws IOException {
        current = "refused bitmaps";
        ShadeFxJni.setType("effect_copy_sample.fs", shader("copy.fs"));
        Bitmap src565 = filled(8, 8, Bitmap.Config.RGB_565, 0x11), dst = filled(8, 8, Bitmap.Config.ARGB_8888, 0x42);
        byte[] before = pixels(dst);
        int mark = logMark();
        check(ShadeFxJni.shadeFx(src565, dst, null) == 0, "RGB_565 source: result 0");
        check(logged(logSince(mark), "6 format is ANDROID_BITMAP_FORMAT_RGB_565"), "RGB_565 error line");
        check(Arrays.equals(pixels(dst), before), "RGB_565 source: destination untouched");

        Bitmap src = rgba(8, 8, 5);
        Bitmap[] badDestinations = {filled(8, 7, Bitmap.Config.ARGB_8888, 0x42), filled(7, 8, Bitmap.Config.ARGB_8888, 0x42),
                                    filled(8, 8, Bitmap.Config.RGB_565, 0x42)};
        for (Bitmap bad : badDestinations) {
            byte[] was = pixels(bad);
            mark = logMark();
            check(ShadeFxJni.shadeFx(src, bad, null) == 0, "refused destination: result 0");
            check(Arrays.equals(pixels(bad), was), "refused destination untouched");
            boolean line = false;
            for (String l : logSince(mark)) line |= l.startsWith("6 out bitmap must be RGBA_8888 and at least 8x8");
            check(line, "refused destination error line");
            check(unlocked(src, bad), "nothing left locked");
        }
        mark = logMark();
        check(ShadeFxJni.shadeFx(null, dst, null) == 0, "null source: result 0");
        check(logged(logSince(mark), "6 AndroidBitmap_getInfo src or out bitmap failed"), "info error line");
    }

    static void emptyNamesAndUninit() throws IOException {
        current = "empty effect and uninit";
        Bitmap src = rgba(8, 8, 6), dst = filled(8, 8, Bitmap.Config.ARGB_8888, 0x42);
        byte[] before = pixels(dst);
        String[][] empties = {{"", shader("copy.fs")}, {null, shader("copy.fs")}, {"effect_mosaic.fs", ""},
                              {"effect_mosaic.fs", null}};
        for (String[] e : empties) {
            check(ShadeFxJni.setType(e[0], e[1]) == -1, "setType refuses an empty name or text");
            int mark = logMark();
            check(ShadeFxJni.shadeFx(src, dst, null) == -1, "then shadeFx answers -1");
            check(logged(logSince(mark), "6 Are you sure you have set the effect type?"), "with its error line");
        }
        ShadeFxJni.setType("effect_copy_sample.fs", shader("copy.fs"));
        ShadeFxJni.uninit();
        ShadeFxJni.uninit();  // twice is harmless
        check(ShadeFxJni.shadeFx(src, dst, null) == -1, "uninit then shadeFx: -1");
        check(Arrays.equals(pixels(dst), before), "destination untouched");
    }

    static void repeatedCalls() throws IOException {
        current = "2,000 calls";
        Bitmap src = rgba(32, 32, 7), dst = filled(32, 32, Bitmap.Config.ARGB_8888, 0), res = rgba(32, 32, 8);
        String hex = shader("light.fs");
        Bitmap[] resources = {res};
        // The C heap is shared with the JVM's own threads, so one reading is noisy
        // (a call takes well under a millisecond once its program is kept, so the
        // JIT's own allocations land in the blocks). A leak grows it in every
        // block of 200 calls; noise does not: the smallest growth of the blocks
        // after the warm-up is what is checked.
        long[] heapAtBlockEnd = new long[10];
        for (int i = 0; i < 2000; i++) {
            // Alternate effects so every kind of object is made and deleted.
            if (i % 2 == 0) ShadeFxJni.setType("filter_203_light4.fs", hex);
            else ShadeFxJni.setType("effect_autumn.fs", shader("autumn.fs"));
            ShadeFxJni.shadeFx(src, dst, resources);
            if (i % 200 == 199) heapAtBlockEnd[i / 200] = GlHarness.heapInUse();
        }
        ShadeFxJni.uninit();
        long smallest = Long.MAX_VALUE;
        StringBuilder growths = new StringBuilder();
        for (int b = 1; b < heapAtBlockEnd.length; b++) {
            long growth = heapAtBlockEnd[b] - heapAtBlockEnd[b - 1];
            smallest = Math.min(smallest, growth);
            growths.append(b == 1 ? "" : ", ").append(growth);
        }
        int live = GlHarness.liveGlObjects(10000);
        System.out.println("after 2000 calls: " + live + " live GL objects, C heap growth per 200 calls: " + growths);
        check(live == 0, "no GL object left");
        if (Boolean.parseBoolean(System.getProperty("shadefx.heapcheck", "true")))
            check(smallest < 16 * 1024, "C heap steady (growth per 200 calls " + growths + " bytes)");
        else
            System.out.println("C heap not measured under this allocator");
        check(unlocked(src, dst, res), "nothing left locked");
    }

    public static void main(String[] args) throws Exception {
        String why = GlHarness.makeCurrent();
        if (!why.isEmpty()) {
            System.out.println("SKIPPED: no OpenGL ES 2.0 context: " + why);
            System.exit(77);
        }
        beforeSetType();
        copyAndMirror();
        secondSetTypeWins();
        resources();
        refusedBitmaps();
        emptyNamesAndUninit();
        repeatedCalls();
        System.out.println("ShadeFxJniTest: " + passed + " checks held, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
