import javax.microedition.lcdui.Font;
import javax.microedition.lcdui.Graphics;
import javax.microedition.lcdui.Image;
import javax.microedition.lcdui.ImmutableImage;
import javax.microedition.lcdui.game.Sprite;

/** Draws into small mutable images and hands their pixels to the test. */
public class LcduiDraw {
    // A 5 x 3 opaque source whose every pixel differs.
    static Image source() {
        int[] px = new int[15];
        for (int i = 0; i < px.length; i++) {
            px[i] = 0xFF000000 | (i * 17) << 16 | (255 - i * 13) << 8 | (i * 5 + 40);
        }
        return Image.createRGBImage(px, 5, 3, false);
    }

    static Image blank(int w, int h, int color) {
        Image img = Image.createImage(w, h);
        Graphics g = img.getGraphics();
        g.setColor(color);
        g.fillRect(0, 0, w, h);
        return img;
    }

    public static void main(String[] args) {
        // fillRect under translation and clip.
        Image fill = blank(10, 8, 0x0000FF);
        Graphics g = fill.getGraphics();
        g.translate(2, 1);
        g.setClip(1, 1, 4, 3);
        g.setColor(0xFF0000);
        g.fillRect(-5, -5, 100, 100);
        LcduiOut.image("fill", fill);

        // Text boxes: anchor TOP|LEFT and BASELINE|LEFT, and the font's height.
        Font font = Font.getDefaultFont();
        LcduiOut.put("font " + font.getHeight() + " " + font.getBaselinePosition() + " " + font.stringWidth("Hg"));
        for (int anchor : new int[] {Graphics.TOP | Graphics.LEFT, Graphics.BASELINE | Graphics.LEFT}) {
            Image text = blank(60, 60, 0xFFFFFF);
            Graphics t = text.getGraphics();
            t.setColor(0);
            t.drawString("Hg", 10, 30, anchor);
            LcduiOut.image("text" + anchor, text);
        }
        // Styles 0, 3 and 4, and size 32 against the medium size.
        for (int style : new int[] {0, 3, 4}) {
            Image text = blank(60, 40, 0xFFFFFF);
            Graphics t = text.getGraphics();
            t.setColor(0);
            t.setFont(Font.getFont(Font.FACE_SYSTEM, style, Font.SIZE_MEDIUM));
            t.drawString("Hg", 5, 5, Graphics.TOP | Graphics.LEFT);
            LcduiOut.image("style" + style, text);
        }
        // drawSubstring, drawChars and drawChar draw the characters they name.
        for (int form = 0; form < 4; form++) {
            Image text = blank(40, 30, 0xFFFFFF);
            Graphics t = text.getGraphics();
            t.setColor(0);
            if (form == 0) {
                t.drawString("Hg", 5, 5, 0);
            } else if (form == 1) {
                t.drawSubstring("xHgx", 1, 2, 5, 5, 0);
            } else if (form == 2) {
                t.drawChars(new char[] {'x', 'x', 'H', 'g'}, 2, 2, 5, 5, 0);
            } else {
                t.drawChar('H', 5, 5, 0);
                t.drawChar('g', 5 + font.charWidth('H'), 5, 0);
            }
            LcduiOut.image("form" + form, text);
        }
        LcduiOut.put("sizes " + Font.getFont(0, 0, 32).getHeight() + " " + Font.getFont(0, 0, 0).getHeight() + " "
                + Font.getFont(0, 0, 8).getHeight() + " " + Font.getFont(0, 0, 16).getHeight());
        LcduiOut.put("widths " + font.stringWidth("") + " " + font.substringWidth("Hg", 1, 1) + " "
                + font.charWidth('g') + " " + font.charsWidth(new char[] {'x', 'H', 'g'}, 1, 2));

        // An image wholly outside the clip changes nothing.
        Image outside = blank(6, 6, 0x00FF00);
        Graphics o = outside.getGraphics();
        o.setClip(0, 0, 3, 3);
        o.drawImage(source(), 3, 3, 0);
        o.drawImage(source(), -5, 0, Graphics.TOP | Graphics.LEFT);
        LcduiOut.image("outside", outside);

        // Each transform of the region (1, 0, 4, 3) at (3, 2), the clip cutting the left and top.
        Image src = source();
        for (int transform = 0; transform < 8; transform++) {
            Image dst = blank(12, 12, 0x000000);
            Graphics d = dst.getGraphics();
            d.setClip(4, 3, 8, 9);
            d.drawRegion(src, 1, 0, 4, 3, transform, 3, 2, Graphics.TOP | Graphics.LEFT);
            LcduiOut.image("region" + transform, dst);
        }
        // TRANS_MIRROR with a clip cutting the left half of the destination.
        Image mirror = blank(5, 3, 0x000000);
        Graphics m = mirror.getGraphics();
        m.setClip(3, 0, 2, 3);
        m.drawRegion(src, 0, 0, 5, 3, Sprite.TRANS_MIRROR, 0, 0, 0);
        LcduiOut.image("mirror", mirror);

        // A rotated region image.
        LcduiOut.image("rot90", Image.createImage(src, 0, 0, 3, 2, Sprite.TRANS_ROT90));

        // drawArc with a negative arc equals the arc turned.
        for (int turned = 0; turned < 2; turned++) {
            Image arc = blank(20, 20, 0xFFFFFF);
            Graphics a = arc.getGraphics();
            a.setColor(0);
            if (turned == 0) {
                a.drawArc(2, 2, 15, 15, 0, -90);
            } else {
                a.drawArc(2, 2, 15, 15, 270, 90);
            }
            LcduiOut.image("arc" + turned, arc);
        }

        // drawRGB with scan length 5 and width 3, from offset 1.
        int[] rgb = new int[16];
        for (int i = 0; i < rgb.length; i++) {
            rgb[i] = 0xFF000000 | i * 0x0F0F0F;
        }
        Image packed = blank(4, 4, 0xFFFFFF);
        packed.getGraphics().drawRGB(rgb, 1, 5, 1, 1, 3, 3, false);
        LcduiOut.image("rgb", packed);

        // copyArea onto an overlapping area two columns right.
        Image copy = Image.createImage(8, 2);
        int[] cols = new int[16];
        for (int i = 0; i < 16; i++) {
            cols[i] = 0xFF000000 | (i % 8) * 0x201000 | (i / 8) * 0x80;
        }
        Graphics c = copy.getGraphics();
        c.drawRGB(cols, 0, 8, 0, 0, 8, 2, false);
        c.copyArea(0, 0, 5, 2, 2, 0, Graphics.TOP | Graphics.LEFT);
        LcduiOut.image("copy", copy);

        // copyArea onto destinations partly left of and right of the target.
        Image edges = Image.createImage(8, 2);
        Graphics ge = edges.getGraphics();
        ge.drawRGB(cols, 0, 8, 0, 0, 8, 2, false);
        ge.copyArea(3, 0, 2, 2, -1, 0, 0);
        ge.copyArea(0, 0, 3, 2, 6, 0, 0);
        LcduiOut.image("edges", edges);

        // A copy of a mutable image; an arc of width 0 draws nothing.
        Image arcNone = blank(6, 6, 0xFFFFFF);
        arcNone.getGraphics().drawArc(1, 1, 0, 4, 0, 360);
        LcduiOut.image("arcNone", Image.createImage(arcNone));

        // Translated shapes, and the dotted stroke of drawRect.
        Image shapes = blank(12, 12, 0xFFFFFF);
        Graphics s = shapes.getGraphics();
        s.translate(1, 1);
        s.setColor(0);
        s.drawLine(0, 0, 3, 0);
        s.fillTriangle(0, 2, 6, 2, 0, 8);
        LcduiOut.image("shapes", shapes);
        for (int stroke = 0; stroke < 2; stroke++) {
            Image rect = blank(20, 20, 0xFFFFFF);
            Graphics r = rect.getGraphics();
            r.setColor(0);
            r.setStrokeStyle(stroke);
            r.drawRect(2, 2, 15, 15);
            LcduiOut.image("stroke" + stroke, rect);
        }

        LcduiOut.put("pixel " + LcduiOut.hex(g.getPixel(0x123456, 0, false)) + " "
                + LcduiOut.hex(g.getDisplayColor(0x123456)));

        // getRGB with scan length -width from the last row fills bottom-up.
        int[] up = new int[15];
        src.getRGB(up, 10, -5, 0, 0, 5, 3);
        LcduiOut.words("up", up);
        // Elements outside the rectangle's rows keep their values.
        int[] kept = new int[12];
        for (int i = 0; i < kept.length; i++) {
            kept[i] = 7;
        }
        src.getRGB(kept, 2, 5, 1, 1, 2, 2);
        LcduiOut.words("kept", kept);

        // Built-in icons.
        LcduiOut.image("icon", ImmutableImage.createIcon("checkbox_on.png"));
        LcduiOut.put("missing " + ((ImmutableImage) ImmutableImage.createIcon("missing.png")).hasPicture());
        byte[] longName = new byte[1500];
        for (int i = 0; i < longName.length; i++) {
            longName[i] = 'a';
        }
        LcduiOut.put("longname " + ((ImmutableImage) ImmutableImage.createIcon(longName)).hasPicture());

        // Decoded pictures of each decoder.
        String[] names = {"pic.png", "pic.gif", "pic.jpg", "pic.bmp"};
        for (int i = 0; i < names.length; i++) {
            try {
                LcduiOut.image(names[i], Image.createImage("/" + names[i]));
            } catch (Exception e) {
                LcduiOut.put(names[i] + " " + e);
            }
        }
    }
}
