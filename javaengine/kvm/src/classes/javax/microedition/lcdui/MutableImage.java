package javax.microedition.lcdui;

/** A blank image that a Graphics draws into. */
public final class MutableImage extends Image {
    MutableImage(int width, int height) {
        createMutableImage(width, height);
        this.width = width;
        this.height = height;
    }

    public boolean isMutable() {
        return true;
    }

    private native void createMutableImage(int width, int height);

    protected native void finalize();
}
