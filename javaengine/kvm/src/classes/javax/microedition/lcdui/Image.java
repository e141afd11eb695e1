package javax.microedition.lcdui;

import com.sun.cldc.io.ResourceInputStream;
import java.io.IOException;
import java.io.InputStream;

/** A picture of the image store, named by its handle imgData. */
public class Image {
    int imgData;
    int width;
    int height;

    Image() {
    }

    public static Image createImage(int width, int height) {
        if (width <= 0 || height <= 0) {
            throw new IllegalArgumentException();
        }
        return new MutableImage(width, height);
    }

    public static Image createImage(Image source) {
        if (source == null) {
            throw new NullPointerException();
        }
        if (!source.isMutable()) {
            return source;
        }
        return ImmutableImage.copyOf(source);
    }

    public static Image createImage(byte[] data, int offset, int length) {
        return ImmutableImage.decode(data, offset, length);
    }

    public static Image createImage(Image image, int x, int y, int width, int height, int transform) {
        if (image == null) {
            throw new NullPointerException();
        }
        if (transform < 0 || transform > 7) {
            throw new IllegalArgumentException();
        }
        // A source without picture is reported by the native; others are checked here.
        if (image.imgData != 0 && (width <= 0 || height <= 0 || x < 0 || y < 0
                || x + width > image.width || y + height > image.height)) {
            throw new IllegalArgumentException();
        }
        return ImmutableImage.region(image, x, y, width, height, transform);
    }

    public static Image createRGBImage(int[] rgb, int width, int height, boolean processAlpha) {
        return ImmutableImage.fromRGB(rgb, width, height, processAlpha);
    }

    public static Image createImage(String name) throws IOException {
        if (name == null) {
            throw new NullPointerException();
        }
        InputStream in = new ResourceInputStream(name);
        try {
            return createImage(in);
        } finally {
            in.close();
        }
    }

    public static Image createImage(InputStream stream) throws IOException {
        if (stream == null) {
            throw new NullPointerException();
        }
        byte[] buffer = new byte[1024];
        int used = 0;
        for (int n; (n = stream.read(buffer, used, buffer.length - used)) > 0;) {
            used += n;
            if (used == buffer.length) {
                byte[] larger = new byte[buffer.length * 2];
                System.arraycopy(buffer, 0, larger, 0, used);
                buffer = larger;
            }
        }
        try {
            return createImage(buffer, 0, used);
        } catch (OutOfMemoryError undecodable) {
            throw new IOException();
        }
    }

    public Graphics getGraphics() {
        if (!isMutable()) {
            throw new IllegalStateException();
        }
        return new Graphics(this);
    }

    public boolean isMutable() {
        return false;
    }

    public int getWidth() {
        return width;
    }

    public int getHeight() {
        return height;
    }

    public native void getRGB(int[] rgbData, int offset, int scanlength, int x, int y, int width, int height);
}
