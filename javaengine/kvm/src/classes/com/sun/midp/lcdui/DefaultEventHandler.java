package com.sun.midp.lcdui;

import javax.microedition.lcdui.Command;

/** The port's key mapping and its native command bar and menu. */
public class DefaultEventHandler {
    public static native void incomingCall();

    public static native int sendKeyUp(int keyCode);

    public static native int getKeyCode(int gameAction);

    public static native int getSystemKey(int keyCode);

    public static native int getGameAction(int keyCode);

    public static native String getKeyName(int keyCode);

    public static native void updateCommandSet(Command[] itemCommands, int itemCount, Command[] screenCommands,
                                               int screenCount);

    public static native boolean menuPointerEvent(int type, int x, int y);

    public static native boolean menuKeyEvent(int type, int keyCode);

    public static native void dismissMenu();

    public static native void paintMenu();
}
