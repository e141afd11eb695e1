package com.sun.cldc.i18n.j2me;

import java.io.IOException;
import java.io.InputStream;
import java.io.Reader;

/** Reads GB2312/GBK bytes as characters through the platform's converter. A pair's lead byte
 *  that ends a chunk is held back until its trail byte arrives. */
public class GB2312_Reader extends Reader {
    private final InputStream in;
    private byte[] bytes = new byte[0];
    private int held = -1;

    public GB2312_Reader(InputStream in) {
        this.in = in;
    }

    public int read(char[] cbuf, int off, int len) throws IOException {
        if (off < 0 || len < 0 || len > cbuf.length - off) throw new IndexOutOfBoundsException();
        if (len == 0) return 0;
        int want = Math.max(len, 2);
        if (bytes.length < want) bytes = new byte[want];
        int n = 0;
        if (held >= 0) {
            bytes[n++] = (byte) held;
            held = -1;
        }
        int got = in.read(bytes, n, Math.min(len, want) - n > 0 ? Math.min(len, want) - n : 1);
        if (got > 0) n += got;
        if (n == 0) return -1;
        // Hold back a last byte of 0x80 or above that no pair has taken, unless the stream ended.
        int cut = n;
        int i = 0;
        while (i < n) {
            int b = bytes[i] & 0xFF;
            if (b >= 0x81 && b <= 0xFE && i + 1 < n) i += 2;
            else if (b >= 0x80 && i + 1 == n && got > 0) { cut = i; break; }
            else i++;
        }
        if (cut < n) held = bytes[cut] & 0xFF;
        if (cut == 0) return read(cbuf, off, len);
        char[] chars = new char[cut];
        int count = byteToChar(bytes, 0, cut, chars, 0, cut);
        if (count == 0) {
            // A lone byte of 0x80 or above at the end of the stream.
            count = 1;
            chars[0] = '?';
        }
        int copy = Math.min(count, len);
        System.arraycopy(chars, 0, cbuf, off, copy);
        return copy;
    }

    public void close() throws IOException {
        in.close();
    }

    /** Converts inLen bytes at inOff into out[outOff .. outOff + outLen - 1] (zeros after the
     *  characters); the character count, or 0 when the input did not convert whole. */
    public native int byteToChar(byte[] in, int inOff, int inLen, char[] out, int outOff, int outLen);
}
