package com.sun.midp.lcdui;

/** The screen size the game classes draw on. */
public class GameDeviceCaps {
    public int width;
    public int height;

    public native void init();
}
