package com.sun.midp.midlet;

/** The state of a MIDlet; platform requests go to the middleware. */
public class MIDletState {
    public static native boolean platformRequest(String url);
}
