package com.sun.midp.midletsuite;

/** Entries of the class-path images by image name and entry name. */
public final class JarReader {
    private JarReader() {
    }

    public static native byte[] readJarEntry0(byte[] jarName, byte[] entryName);
}
