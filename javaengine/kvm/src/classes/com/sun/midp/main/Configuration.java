package com.sun.midp.main;

/** The implementation's configuration properties, then the system properties. */
public final class Configuration {
    private Configuration() {
    }

    public static String getProperty(String key) {
        return getProperty0(key);
    }

    private static native String getProperty0(String key);
}
