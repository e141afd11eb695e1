package javax.microedition.lcdui.game;

import javax.microedition.lcdui.Canvas;
import javax.microedition.lcdui.Graphics;

/** A canvas painted off screen and flushed on demand. */
public abstract class GameCanvas extends Canvas {
    public static final int UP_PRESSED = 1 << Canvas.UP;
    public static final int DOWN_PRESSED = 1 << Canvas.DOWN;
    public static final int LEFT_PRESSED = 1 << Canvas.LEFT;
    public static final int RIGHT_PRESSED = 1 << Canvas.RIGHT;
    public static final int FIRE_PRESSED = 1 << Canvas.FIRE;

    protected GameCanvas(boolean suppressKeyEvents) {
        setSuppressKeyEvents(this, suppressKeyEvents);
    }

    private static native void setSuppressKeyEvents(Canvas canvas, boolean suppress);
}
