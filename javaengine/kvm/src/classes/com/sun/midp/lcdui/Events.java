package com.sun.midp.lcdui;

/** The machine's stored events, read a word at a time (the reading thread waits for one). */
public class Events {
    /** Key event: kind (1 pressed, 2 released) and key code follow. */
    public static final int KEY = 1;
    /** Command event: the command's id (or -1 menu opened, -2 menu closed) follows. */
    public static final int COMMAND = 3;

    public static native void open();

    public static native int readInt();

    public static native String readUTF();
}
