package com.sun.cldc.i18n.j2me;

import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.Reader;
import java.io.UnsupportedEncodingException;

/** What a suite's InputStreamReader becomes: GB2312 (the platform's encoding) through the
 *  GB2312 natives unless another encoding is named, which the host's reader then serves. */
public class DefaultReader extends InputStreamReader {
    private final Reader gb;

    static boolean isDefault(String enc) {
        return enc == null || enc.equalsIgnoreCase("GB2312") || enc.equalsIgnoreCase("GBK");
    }

    public DefaultReader(InputStream in) {
        super(in);
        gb = new GB2312_Reader(in);
    }

    public DefaultReader(InputStream in, String enc) throws UnsupportedEncodingException {
        super(in, isDefault(enc) ? "ISO-8859-1" : enc);
        gb = isDefault(enc) ? new GB2312_Reader(in) : null;
    }

    public String getEncoding() {
        return gb != null ? "GB2312" : super.getEncoding();
    }

    public int read() throws IOException {
        if (gb == null) return super.read();
        char[] one = new char[1];
        return gb.read(one, 0, 1) == 1 ? one[0] : -1;
    }

    public int read(char[] cbuf, int off, int len) throws IOException {
        return gb != null ? gb.read(cbuf, off, len) : super.read(cbuf, off, len);
    }

    public boolean ready() throws IOException {
        return gb != null ? false : super.ready();
    }

    public void close() throws IOException {
        if (gb != null) gb.close();
        else super.close();
    }
}
