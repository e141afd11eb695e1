package com.sun.cldc.io;

import java.io.IOException;
import java.io.InputStream;

/** A resource of the suite's JAR, read through the kit's resource reader. */
public class ResourceInputStream extends InputStream {
    private Object handle;

    public ResourceInputStream(String name) throws IOException {
        if (name != null && name.startsWith("/")) {
            name = name.substring(1);
        }
        handle = open(name);
    }

    public int read() throws IOException {
        return read(handle);
    }

    public int read(byte[] b, int off, int len) throws IOException {
        if (b == null) {
            return readBytes(handle, null, 0, len, 0);
        }
        if (off < 0 || len < 0 || off > b.length - len) {
            throw new IndexOutOfBoundsException();
        }
        return readBytes(handle, b, off, len, 0);
    }

    public int available() throws IOException {
        return size(handle);
    }

    public void close() throws IOException {
        if (handle != null) {
            close(handle);
            handle = null;
        }
    }

    private static native Object open(String name) throws IOException;

    private static native void close(Object handle) throws IOException;

    private static native int read(Object handle) throws IOException;

    private static native int readBytes(Object handle, byte[] b, int off, int len, int unused)
            throws IOException;

    private static native int size(Object handle) throws IOException;
}
