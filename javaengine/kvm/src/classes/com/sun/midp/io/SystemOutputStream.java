package com.sun.midp.io;

import java.io.OutputStream;
import java.io.PrintStream;

/** The console of a run: every write goes to the box's log. */
public class SystemOutputStream extends OutputStream {
    /** Makes System.out and System.err of the run print through the log. */
    public static void install() {
        PrintStream stream = new PrintStream(new SystemOutputStream(), true);
        System.setOut(stream);
        System.setErr(stream);
    }

    public void write(int c) {
        putchar((char) (c & 0xff));
    }

    public void write(byte[] b, int off, int len) {
        write0(b, off, len);
    }

    private static native void putchar(char c);

    private static native void write0(byte[] b, int off, int len);
}
