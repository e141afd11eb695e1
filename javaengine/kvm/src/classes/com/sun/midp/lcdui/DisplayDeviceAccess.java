package com.sun.midp.lcdui;

/** Device controls of the display. */
public class DisplayDeviceAccess {
    public static native boolean showBacklight(boolean on);
}
