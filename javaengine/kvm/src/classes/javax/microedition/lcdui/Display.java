package javax.microedition.lcdui;

import com.sun.midp.lcdui.DeviceCaps;
import java.util.Vector;
import javax.microedition.midlet.MIDlet;

/** The one display of the MIDlet: its current screen, serial calls and refreshes. */
public class Display {
    private static Display display;
    private static Displayable current;
    private static final Vector serial = new Vector();
    private static DeviceCaps caps;

    private Display() {
    }

    public static Display getDisplay(MIDlet m) {
        if (m == null) throw new NullPointerException();
        if (display == null) display = new Display();
        return display;
    }

    public Displayable getCurrent() {
        return current;
    }

    public void setCurrent(Displayable d) {
        if (d == null) return;
        current = d;
        d.shown();
    }

    public void callSerially(Runnable r) {
        serial.addElement(r);
    }

    public boolean isColor() {
        return true;
    }

    public int numColors() {
        return 1 << 24;
    }

    static Displayable currentDisplayable() {
        return current;
    }

    static DeviceCaps caps() {
        if (caps == null) {
            caps = new DeviceCaps();
            caps.init();
        }
        return caps;
    }

    static int screenWidth() {
        return caps().width;
    }

    static int screenHeight(boolean fullScreen) {
        return fullScreen ? caps().height : caps().adornedHeight;
    }

    /** A key event of the main loop for the current screen. */
    public static void dispatchKey(int kind, int code) {
        if (current != null) current.keyEvent(kind, code);
        runSerially();
    }

    /** A command event of the main loop for the current screen. */
    public static void dispatchCommand(int id) {
        if (current != null) current.commandEvent(id);
        runSerially();
    }

    private static void runSerially() {
        while (!serial.isEmpty()) {
            Runnable r = (Runnable) serial.elementAt(0);
            serial.removeElementAt(0);
            r.run();
        }
    }

    /** Hands the changed area (corners x1, y1 to x2, y2) of the screen to the host. */
    static native void refresh(int x1, int y1, int x2, int y2);

    static native void setVerticalScroll(int scrollPosition, int scrollProportion);

    static native void drawTrustedIcon(boolean on);

    static native void setInputMode(int mode);

    static native boolean playAlertSound(int type);

    static native int nVibrate(int duration);

    public boolean vibrate(int duration) {
        if (duration < 0) throw new IllegalArgumentException();
        return nVibrate(duration) != 0;
    }
}
