package com.sun.cldc.i18n.j2me;

import java.io.IOException;
import java.io.OutputStream;
import java.io.OutputStreamWriter;
import java.io.UnsupportedEncodingException;
import java.io.Writer;

/** What a suite's OutputStreamWriter becomes: GB2312 through the GB2312 natives unless another
 *  encoding is named, which the host's writer then serves. */
public class DefaultWriter extends OutputStreamWriter {
    private final Writer gb;

    public DefaultWriter(OutputStream out) {
        super(out);
        gb = new GB2312_Writer(out);
    }

    public DefaultWriter(OutputStream out, String enc) throws UnsupportedEncodingException {
        super(out, DefaultReader.isDefault(enc) ? "ISO-8859-1" : enc);
        gb = DefaultReader.isDefault(enc) ? new GB2312_Writer(out) : null;
    }

    public String getEncoding() {
        return gb != null ? "GB2312" : super.getEncoding();
    }

    public void write(int c) throws IOException {
        if (gb != null) gb.write(new char[] {(char) c}, 0, 1);
        else super.write(c);
    }

    public void write(char[] cbuf, int off, int len) throws IOException {
        if (gb != null) gb.write(cbuf, off, len);
        else super.write(cbuf, off, len);
    }

    public void write(String str, int off, int len) throws IOException {
        if (gb != null) gb.write(str.toCharArray(), off, len);
        else super.write(str, off, len);
    }

    public void flush() throws IOException {
        if (gb != null) gb.flush();
        else super.flush();
    }

    public void close() throws IOException {
        if (gb != null) gb.close();
        else super.close();
    }
}
