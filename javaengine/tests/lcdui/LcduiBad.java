import javax.microedition.lcdui.Font;
import javax.microedition.lcdui.Graphics;
import javax.microedition.lcdui.Image;
import javax.microedition.lcdui.ImmutableImage;

/** Bad calls: each prints its exception's class and message; the target must stay untouched. */
public class LcduiBad {
    static Image target;
    static Graphics g;
    static Image src;

    abstract static class Case implements Runnable {
    }

    public static void main(String[] args) {
        target = Image.createImage(4, 4);
        g = target.getGraphics();
        src = Image.createRGBImage(new int[] {-1, -1, -1, -1}, 2, 2, false);
        final Font font = Font.getDefaultFont();
        LcduiOut.outcome("drawStringNull", new Case() { public void run() { g.drawString(null, 0, 0, 0); } });
        LcduiOut.outcome("drawImageNull", new Case() { public void run() { g.drawImage(null, 0, 0, 0); } });
        LcduiOut.outcome("drawRGBNull", new Case() { public void run() { g.drawRGB(null, 0, 1, 0, 0, 1, 1, false); } });
        LcduiOut.outcome("stringVcenter", new Case() { public void run() { g.drawString("a", 0, 0, Graphics.VCENTER | Graphics.LEFT); } });
        LcduiOut.outcome("imageBaseline", new Case() { public void run() { g.drawImage(src, 0, 0, Graphics.BASELINE | Graphics.LEFT); } });
        LcduiOut.outcome("anchorMinus1", new Case() { public void run() { g.drawImage(src, 0, 0, -1); } });
        LcduiOut.outcome("anchor128", new Case() { public void run() { g.drawString("a", 0, 0, 128); } });
        LcduiOut.outcome("anchorTwoHorizontal", new Case() { public void run() { g.drawString("a", 0, 0, Graphics.LEFT | Graphics.RIGHT | Graphics.TOP); } });
        LcduiOut.outcome("substring", new Case() { public void run() { g.drawSubstring("abc", 2, 5, 0, 0, 0); } });
        LcduiOut.outcome("substringBeforeAnchor", new Case() { public void run() { g.drawSubstring("abc", 2, 5, 0, 0, Graphics.VCENTER); } });
        LcduiOut.outcome("chars", new Case() { public void run() { g.drawChars(new char[] {'a'}, -1, 1, 0, 0, 0); } });
        LcduiOut.outcome("regionTransform8", new Case() { public void run() { g.drawRegion(src, 0, 0, 1, 1, 8, 0, 0, 0); } });
        LcduiOut.outcome("regionOwnDestination", new Case() { public void run() { g.drawRegion(target, 0, 0, 1, 1, 0, 0, 0, 0); } });
        LcduiOut.outcome("regionPastSource", new Case() { public void run() { g.drawRegion(src, 1, 0, 2, 1, 0, 0, 0, 0); } });
        LcduiOut.outcome("rgbMinusX", new Case() { public void run() { g.drawRGB(new int[4], 0, 2, -1, 0, 2, 2, false); } });
        LcduiOut.outcome("rgbShort", new Case() { public void run() { g.drawRGB(new int[3], 0, 2, 0, 0, 2, 2, false); } });
        // The last row would end past the array with a scan length below the width.
        LcduiOut.outcome("rgbNarrowScan", new Case() { public void run() { g.drawRGB(new int[5], 2, 1, 0, 0, 4, 2, false); } });
        LcduiOut.outcome("rgbOverflow", new Case() { public void run() { g.drawRGB(new int[4], 0, 0x40000000, 0, 0, 1, 5, false); } });
        LcduiOut.outcome("randomBytes", new Case() { public void run() { Image.createImage(new byte[] {1, 2, 3, 4, 5, 6, 7, 8}, 0, 8); } });
        LcduiOut.outcome("zeroBytes", new Case() { public void run() { Image.createImage(new byte[0], 0, 0); } });
        LcduiOut.outcome("decodeNull", new Case() { public void run() { Image.createImage((byte[]) null, 0, 0); } });
        LcduiOut.outcome("substringWidthOffset2", new Case() { public void run() { font.substringWidth("a", 2, 0); } });
        LcduiOut.outcome("charsWidthNull", new Case() { public void run() { font.charsWidth(null, 0, 0); } });
        LcduiOut.outcome("getRGBScan5", new Case() { public void run() { Image.createImage(10, 2).getRGB(new int[40], 0, 5, 0, 0, 10, 2); } });
        LcduiOut.outcome("getRGBNegativeSize", new Case() { public void run() { src.getRGB(new int[4], 0, 2, 0, 0, -1, 2); } });
        LcduiOut.outcome("getRGBLargeScan", new Case() { public void run() { src.getRGB(new int[4], 0, 0x7FFFFFFF, 0, 0, 2, 2); } });
        LcduiOut.outcome("regionOfMissing", new Case() { public void run() {
            Image.createImage(ImmutableImage.createIcon("missing.png"), 0, 0, 1, 1, 0);
        } });
        LcduiOut.outcome("rgbImageOverflow", new Case() { public void run() { Image.createRGBImage(new int[4], 0x10000, 0x10000, false); } });
        LcduiOut.outcome("mutableRefused", new Case() { public void run() { Image.createImage(100000, 100000); } });
        LcduiOut.image("untouched", target);
    }
}
