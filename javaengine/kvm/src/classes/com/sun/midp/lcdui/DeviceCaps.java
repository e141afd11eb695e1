package com.sun.midp.lcdui;

/** The screen's capabilities as the port reports them. */
public class DeviceCaps {
    public int width;
    public int height;
    public int adornedHeight;
    public int eraseColor;
    public int displayDepth;
    public boolean displayIsColor;
    public boolean pointerSupported;
    public boolean motionSupported;
    public boolean repeatSupported;
    public boolean isDoubleBuffered;
    public int numAlphaLevels;
    public int keyCodeUp;
    public int keyCodeDown;
    public int keyCodeLeft;
    public int keyCodeRight;
    public int keyCodeSelect;

    public native void init();
}
