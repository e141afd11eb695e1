package javax.microedition.lcdui;

/**
 * Draws into an image (or, with no destination, the screen). The natives read the state
 * fields below: translation, colour, stroke style, the clip as four shorts with the
 * translation applied, the destination and the font.
 */
public class Graphics {
    public static final int HCENTER = 1;
    public static final int VCENTER = 2;
    public static final int LEFT = 4;
    public static final int RIGHT = 8;
    public static final int TOP = 16;
    public static final int BOTTOM = 32;
    public static final int BASELINE = 64;
    public static final int SOLID = 0;
    public static final int DOTTED = 1;

    private int transX;
    private int transY;
    private int pixel;
    private int style;
    private final short[] clip = new short[4];
    private Image destination;
    private Font currentFont;
    private short maxWidth;
    private short maxHeight;

    Graphics(Image destination) {
        this.destination = destination;
        int w = destination == null ? 0 : destination.getWidth();
        int h = destination == null ? 0 : destination.getHeight();
        maxWidth = (short) Math.min(w, Short.MAX_VALUE);
        maxHeight = (short) Math.min(h, Short.MAX_VALUE);
        init();
        reset();
    }

    /** A Graphics of the screen's size; its target comes from the screen. */
    Graphics(int width, int height) {
        maxWidth = (short) Math.min(width, Short.MAX_VALUE);
        maxHeight = (short) Math.min(height, Short.MAX_VALUE);
        init();
        reset();
    }

    void reset() {
        transX = 0;
        transY = 0;
        pixel = 0;
        style = SOLID;
        currentFont = Font.getDefaultFont();
        setClipTranslated(0, 0, maxWidth, maxHeight);
    }

    public void translate(int x, int y) {
        transX += x;
        transY += y;
    }

    public int getTranslateX() {
        return transX;
    }

    public int getTranslateY() {
        return transY;
    }

    public int getColor() {
        return pixel;
    }

    public int getRedComponent() {
        return (pixel >> 16) & 0xFF;
    }

    public int getGreenComponent() {
        return (pixel >> 8) & 0xFF;
    }

    public int getBlueComponent() {
        return pixel & 0xFF;
    }

    public int getGrayScale() {
        return (getRedComponent() * 76 + getGreenComponent() * 150 + getBlueComponent() * 29) >> 8;
    }

    public void setColor(int red, int green, int blue) {
        if ((red | green | blue) < 0 || red > 255 || green > 255 || blue > 255) {
            throw new IllegalArgumentException();
        }
        pixel = (red << 16) | (green << 8) | blue;
    }

    public void setColor(int rgb) {
        pixel = rgb & 0x00FFFFFF;
    }

    public void setGrayScale(int value) {
        setColor(value, value, value);
    }

    public Font getFont() {
        return currentFont;
    }

    public void setFont(Font font) {
        currentFont = font == null ? Font.getDefaultFont() : font;
    }

    public void setStrokeStyle(int style) {
        if (style != SOLID && style != DOTTED) {
            throw new IllegalArgumentException();
        }
        this.style = style;
    }

    public int getStrokeStyle() {
        return style;
    }

    public int getClipX() {
        return clip[0] - transX;
    }

    public int getClipY() {
        return clip[1] - transY;
    }

    public int getClipWidth() {
        return clip[2];
    }

    public int getClipHeight() {
        return clip[3];
    }

    public void setClip(int x, int y, int width, int height) {
        int x1 = x + transX;
        int y1 = y + transY;
        setClipTranslated(x1, y1, x1 + width, y1 + height);
    }

    public void clipRect(int x, int y, int width, int height) {
        int x1 = Math.max(x + transX, clip[0]);
        int y1 = Math.max(y + transY, clip[1]);
        int x2 = Math.min(x + transX + width, clip[0] + clip[2]);
        int y2 = Math.min(y + transY + height, clip[1] + clip[3]);
        setClipTranslated(x1, y1, x2, y2);
    }

    // Keeps the corners (x1, y1)-(x2, y2) inside the target as x, y, width, height.
    private void setClipTranslated(int x1, int y1, int x2, int y2) {
        x1 = Math.max(0, Math.min(x1, maxWidth));
        y1 = Math.max(0, Math.min(y1, maxHeight));
        x2 = Math.max(x1, Math.min(x2, maxWidth));
        y2 = Math.max(y1, Math.min(y2, maxHeight));
        clip[0] = (short) x1;
        clip[1] = (short) y1;
        clip[2] = (short) (x2 - x1);
        clip[3] = (short) (y2 - y1);
    }

    public void copyArea(int x_src, int y_src, int width, int height, int x_dest, int y_dest, int anchor) {
        if (destination == null) {
            throw new IllegalStateException();
        }
        doCopyArea(x_src, y_src, width, height, x_dest, y_dest, anchor);
    }

    public native void drawLine(int x1, int y1, int x2, int y2);

    public native void drawRect(int x, int y, int width, int height);

    public native void fillRect(int x, int y, int width, int height);

    public native void drawRoundRect(int x, int y, int width, int height, int arcWidth, int arcHeight);

    public native void fillRoundRect(int x, int y, int width, int height, int arcWidth, int arcHeight);

    public native void drawArc(int x, int y, int width, int height, int startAngle, int arcAngle);

    public native void fillArc(int x, int y, int width, int height, int startAngle, int arcAngle);

    public native void fillTriangle(int x1, int y1, int x2, int y2, int x3, int y3);

    public native void drawRGB(int[] rgbData, int offset, int scanlength, int x, int y, int width, int height,
            boolean processAlpha);

    private native void doCopyArea(int x_src, int y_src, int width, int height, int x_dest, int y_dest,
            int anchor);

    public native void drawImage(Image img, int x, int y, int anchor);

    public native void drawRegion(Image src, int x_src, int y_src, int width, int height, int transform,
            int x_dest, int y_dest, int anchor);

    public native void drawString(String str, int x, int y, int anchor);

    public native void drawSubstring(String str, int offset, int len, int x, int y, int anchor);

    public native void drawChars(char[] data, int offset, int length, int x, int y, int anchor);

    public native void drawChar(char character, int x, int y, int anchor);

    public native int getPixel(int rgb, int gray, boolean isGray);

    public native int getDisplayColor(int color);

    private native void init();
}
