package com.sun.cldc.i18n.j2me;

import java.io.IOException;
import java.io.OutputStream;
import java.io.Writer;

/** Writes characters as GBK bytes through the platform's converter; characters without a
 *  code are written as '?'. */
public class GB2312_Writer extends Writer {
    private final OutputStream out;

    public GB2312_Writer(OutputStream out) {
        this.out = out;
    }

    public void write(char[] cbuf, int off, int len) throws IOException {
        if (off < 0 || len < 0 || len > cbuf.length - off) throw new IndexOutOfBoundsException();
        if (len == 0) return;
        byte[] bytes = new byte[len * 2];
        int count = charToByte(cbuf, off, len, bytes, 0, bytes.length);
        if (count == 0) throw new IOException("GB2312 conversion failed");
        out.write(bytes, 0, count);
    }

    public void flush() throws IOException {
        out.flush();
    }

    public void close() throws IOException {
        out.close();
    }

    /** Converts inLen characters at inOff into out[outOff .. outOff + outLen - 1] (zeros after
     *  the bytes); the byte count, or 0 when the output could not hold the whole result. */
    public native int charToByte(char[] in, int inOff, int inLen, byte[] out, int outOff, int outLen);
}
