package com.sun.cldc.kit;

/**
 * What a suite's calls of System.getProperty and System.currentTimeMillis are bound to: the
 * machine's system properties and the machine's clock.
 */
public final class KitSystem {
    private KitSystem() {
    }

    public static String getProperty(String key) {
        if (key == null) {
            throw new NullPointerException();
        }
        return getProperty0(key);
    }

    public static native long currentTimeMillis();

    private static native String getProperty0(String key);
}
