package com.sun.midp.io;

/** The base of the network connections: the one-time set-up of the network layer. */
public abstract class NetworkConnectionBase {
    static {
        initializeInternal();
    }

    private static native void initializeInternal();
}
