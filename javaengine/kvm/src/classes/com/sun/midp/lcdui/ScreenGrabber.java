package com.sun.midp.lcdui;

/** A digest of the screen's pixels, to compare screens without copying them. */
public class ScreenGrabber {
    public static native int sysGetScreenDigest();
}
