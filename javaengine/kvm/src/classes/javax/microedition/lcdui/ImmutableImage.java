package javax.microedition.lcdui;

/** An image that cannot be drawn into: decoded, made from pixels, a region or an icon. */
public final class ImmutableImage extends Image {
    private ImmutableImage() {
    }

    static Image decode(byte[] data, int offset, int length) {
        ImmutableImage image = new ImmutableImage();
        image.decodeImage(data, offset, length);
        return image;
    }

    static Image fromRGB(int[] rgb, int width, int height, boolean processAlpha) {
        ImmutableImage image = new ImmutableImage();
        image.decodeRGBImage(rgb, width, height, processAlpha);
        return image;
    }

    static Image region(Image source, int x, int y, int width, int height, int transform) {
        ImmutableImage image = new ImmutableImage();
        image.createImmutableImageRegion(source, x, y, width, height, transform);
        return image;
    }

    static Image copyOf(Image source) {
        ImmutableImage image = new ImmutableImage();
        image.createImmutableCopy(source.width, source.height, source);
        image.width = source.width;
        image.height = source.height;
        return image;
    }

    /** A built-in icon by file name; an image without picture (handle 0) when none matches. */
    public static Image createIcon(String name) {
        byte[] bytes = new byte[name.length() + 1];
        for (int i = 0; i < name.length(); ++i) {
            bytes[i] = (byte) name.charAt(i);
        }
        return createIcon(bytes);
    }

    /** The same from the name's bytes as given (zero-terminated or not). */
    public static Image createIcon(byte[] name) {
        ImmutableImage image = new ImmutableImage();
        image.loadIcon(name);
        return image;
    }

    /** Whether the image holds a picture of the store. */
    public boolean hasPicture() {
        return imgData != 0;
    }

    private native void decodeImage(byte[] data, int offset, int length);

    private native void decodeRGBImage(int[] rgb, int width, int height, boolean processAlpha);

    private native void loadIcon(byte[] name);

    private native void createImmutableImageRegion(Image src, int x, int y, int width, int height, int transform);

    private native void createImmutableCopy(int width, int height, Image src);

    protected native void finalize();
}
