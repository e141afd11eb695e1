package com.sun.midp.io.j2me.storage;

import java.io.IOException;

/** An open file with a position. Modes: 1 read, 2 write, 3 read and write, -3 read and write
 *  of an emptied file; the built-in suite files open read-only from memory. */
public class RandomAccessStream {
    public static final int READ = 1;
    public static final int WRITE = 2;
    public static final int READ_WRITE = 3;
    public static final int READ_WRITE_TRUNCATE = -3;

    private int handle;

    public void connect(byte[] name, int mode) throws IOException {
        disconnect();
        handle = open(name, mode);
    }

    public void disconnect() {
        if (handle != 0) {
            close(handle);
            handle = 0;
        }
    }

    public int readBytes(byte[] b, int off, int len) throws IOException {
        return read(handle, b, off, len);
    }

    public void writeBytes(byte[] b, int off, int len) throws IOException {
        write(handle, b, off, len);
    }

    public void setPosition(int position) throws IOException {
        position(handle, position);
    }

    public int getSizeOf() throws IOException {
        return sizeOf(handle);
    }

    /** The stream's token (0 when none is open), for callers that use the natives directly. */
    public int token() {
        return handle;
    }

    private native int open(byte[] name, int mode) throws IOException;
    public static native int read(int handle, byte[] b, int off, int len) throws IOException;
    public static native void write(int handle, byte[] b, int off, int len) throws IOException;
    public static native void position(int handle, int position) throws IOException;
    public static native int sizeOf(int handle) throws IOException;
    public static native void truncateStream(int handle, int size) throws IOException;
    public static native void close(int handle);
    protected native void finalize();
}
