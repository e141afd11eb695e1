import javax.microedition.lcdui.Image;

/** The test's channel: each line goes to the C++ test as it is. */
public class LcduiOut {
    static native void put(String line);

    static String hex(int v) {
        String s = Integer.toHexString(v);
        while (s.length() < 8) {
            s = "0" + s;
        }
        return s;
    }

    /** "tag width height word..." of the whole image. */
    static void image(String tag, Image img) {
        int w = img.getWidth(), h = img.getHeight();
        int[] px = new int[w * h];
        if (w > 0 && h > 0) {
            img.getRGB(px, 0, w, 0, 0, w, h);
        }
        words(tag + " " + w + " " + h, px);
    }

    static void words(String head, int[] px) {
        StringBuffer line = new StringBuffer(head);
        for (int i = 0; i < px.length; i++) {
            line.append(' ').append(hex(px[i]));
        }
        put(line.toString());
    }

    /** "tag ok" or "tag <exception class>:<message>". */
    static void outcome(String tag, Runnable r) {
        try {
            r.run();
            put(tag + " ok");
        } catch (Throwable t) {
            put(tag + " " + t.getClass().getName() + ":" + t.getMessage());
        }
    }
}
