package javax.microedition.lcdui;

import com.sun.midp.lcdui.DefaultEventHandler;

/** A screen the MIDlet paints itself, with raw keys and game actions. */
public abstract class Canvas extends Displayable {
    public static final int UP = 1;
    public static final int DOWN = 6;
    public static final int LEFT = 2;
    public static final int RIGHT = 5;
    public static final int FIRE = 8;
    public static final int GAME_A = 9;
    public static final int GAME_B = 10;
    public static final int GAME_C = 11;
    public static final int GAME_D = 12;
    public static final int KEY_NUM0 = 48;
    public static final int KEY_NUM1 = 49;
    public static final int KEY_NUM2 = 50;
    public static final int KEY_NUM3 = 51;
    public static final int KEY_NUM4 = 52;
    public static final int KEY_NUM5 = 53;
    public static final int KEY_NUM6 = 54;
    public static final int KEY_NUM7 = 55;
    public static final int KEY_NUM8 = 56;
    public static final int KEY_NUM9 = 57;
    public static final int KEY_STAR = 42;
    public static final int KEY_POUND = 35;

    private boolean repaintPending;

    protected Canvas() {
    }

    protected abstract void paint(Graphics g);

    protected void keyPressed(int keyCode) {
    }

    protected void keyReleased(int keyCode) {
    }

    public int getGameAction(int keyCode) {
        return DefaultEventHandler.getGameAction(keyCode);
    }

    public int getKeyCode(int gameAction) {
        int code = DefaultEventHandler.getKeyCode(gameAction);
        if (code == 0) throw new IllegalArgumentException();
        return code;
    }

    public String getKeyName(int keyCode) {
        String name = DefaultEventHandler.getKeyName(keyCode);
        if (name == null) throw new IllegalArgumentException();
        return name;
    }

    public void setFullScreenMode(boolean mode) {
        fullScreen = mode;
        if (isShown()) shown();
    }

    public final void repaint() {
        repaintPending = true;
        if (isShown()) serviceRepaints();
    }

    public final void repaint(int x, int y, int width, int height) {
        repaint();
    }

    public final void serviceRepaints() {
        if (!repaintPending || !isShown()) return;
        repaintPending = false;
        paintNow();
    }

    void paintNow() {
        int w = getWidth();
        int h = getHeight();
        Graphics g = new Graphics(w, h);
        paint(g);
        Display.refresh(0, 0, w, h);
    }

    void keyEvent(int kind, int code) {
        if (kind == 1) {
            keyPressed(code);
        } else if (kind == 2) {
            keyReleased(code);
        }
        serviceRepaints();
    }
}
