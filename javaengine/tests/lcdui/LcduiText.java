import com.sun.cldc.i18n.j2me.GB2312_Reader;
import com.sun.cldc.i18n.j2me.GB2312_Writer;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.IOException;

/** Chinese text through the GB2312 writer and reader, and the natives' refusals. */
public class LcduiText {
    static String bytesOf(byte[] b) {
        StringBuffer s = new StringBuffer();
        for (int i = 0; i < b.length; i++) {
            s.append(' ').append(Integer.toHexString(b[i] & 0xFF));
        }
        return s.toString();
    }

    static String unitsOf(String text) {
        StringBuffer s = new StringBuffer();
        for (int i = 0; i < text.length(); i++) {
            s.append(' ').append(Integer.toHexString(text.charAt(i)));
        }
        return s.toString();
    }

    static String readAll(InputStream in) throws IOException {
        GB2312_Reader reader = new GB2312_Reader(in);
        StringBuffer text = new StringBuffer();
        char[] buffer = new char[3];
        int n;
        while ((n = reader.read(buffer, 0, buffer.length)) > 0) {
            text.append(buffer, 0, n);
        }
        return text.toString();
    }

    /** Hands out one byte per read, so every pair is split between reads. */
    static class Trickle extends InputStream {
        private final byte[] bytes;
        private int at;
        Trickle(byte[] bytes) { this.bytes = bytes; }
        public int read() { return at < bytes.length ? bytes[at++] & 0xFF : -1; }
        public int read(byte[] b, int off, int len) {
            if (at >= bytes.length) return -1;
            b[off] = bytes[at++];
            return 1;
        }
    }

    public static void main(String[] args) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        GB2312_Writer writer = new GB2312_Writer(out);
        writer.write("\u4f60\u597d box\u0e01");
        writer.flush();
        byte[] bytes = out.toByteArray();
        LcduiOut.put("written" + bytesOf(bytes));
        LcduiOut.put("read" + unitsOf(readAll(new ByteArrayInputStream(bytes))));
        LcduiOut.put("trickled" + unitsOf(readAll(new Trickle(bytes))));

        // A suite's own reader and writer without an encoding convert as GB2312; a named
        // encoding is the host's.
        ByteArrayOutputStream plain = new ByteArrayOutputStream();
        OutputStreamWriter w8 = new OutputStreamWriter(plain);
        w8.write("\u4f60\u597d");
        w8.flush();
        InputStreamReader r8 = new InputStreamReader(new ByteArrayInputStream(plain.toByteArray()));
        char[] two = new char[4];
        int got = r8.read(two, 0, 4);
        LcduiOut.put("streamWriter " + w8.getEncoding() + bytesOf(plain.toByteArray()));
        LcduiOut.put("streamReader " + got + unitsOf(new String(two, 0, got)));
        InputStreamReader utf = new InputStreamReader(new ByteArrayInputStream(new byte[] {(byte) 0xE4, (byte) 0xBD, (byte) 0xA0}), "UTF-8");
        LcduiOut.put("utf8Reader" + unitsOf(String.valueOf((char) utf.read())));
        LcduiOut.put("hostStrings" + unitsOf(new String(new byte[] {(byte) 0xC4, (byte) 0xE3})) + bytesOf("\u597d".getBytes()));
        final GB2312_Reader reader = new GB2312_Reader(new ByteArrayInputStream(new byte[0]));
        final char[] chars = new char[] {'a', 'b', 'c', 'd'};
        int n = reader.byteToChar(new byte[] {(byte) 0xC4}, 0, 1, chars, 1, 2);
        LcduiOut.put("leadOnly " + n + unitsOf(new String(chars)));
        LcduiOut.outcome("readPastIn", new Runnable() { public void run() {
            reader.byteToChar(new byte[2], 1, 2, chars, 0, 4); } });
        LcduiOut.outcome("readPastOut", new Runnable() { public void run() {
            reader.byteToChar(new byte[2], 0, 2, chars, 3, 2); } });
        LcduiOut.outcome("readNegative", new Runnable() { public void run() {
            reader.byteToChar(new byte[2], 0, -1, chars, 0, 4); } });
        LcduiOut.outcome("readNull", new Runnable() { public void run() {
            reader.byteToChar(null, 0, 0, chars, 0, 4); } });
        final GB2312_Writer w = new GB2312_Writer(new ByteArrayOutputStream());
        LcduiOut.outcome("writePastOut", new Runnable() { public void run() {
            w.charToByte(chars, 0, 1, new byte[2], 1, 0x7fffffff); } });
        LcduiOut.put("untouched" + unitsOf(new String(chars)));
    }
}
