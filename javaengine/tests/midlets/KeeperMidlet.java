import com.sun.cldc.io.ResourceInputStream;
import com.sun.midp.ssl.Cipher;
import com.sun.midp.ssl.MessageDigest;
import com.sun.midp.ssl.RSAPublicKey;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;

import javax.microedition.lcdui.Canvas;
import javax.microedition.lcdui.Display;
import javax.microedition.lcdui.Graphics;
import javax.microedition.midlet.MIDlet;
import javax.microedition.rms.RecordStore;

/** A MIDlet for the box that keeps a record and checks the suite's signed text.
 *
 *  The record: the store "../escape" gets the text "你好 box" written as GB2312 through a writer
 *  on the first run; a later run reads it back through a reader and compares it.
 *
 *  The signed text: the suite's resource "ssl.txt" holds four lines (the text, the RSA
 *  modulus, public exponent and SHA-1 signature of the text, in hex); the MIDlet prints the
 *  text's SHA-1 and MD5, whether the signature verifies (and whether one with a bit changed
 *  does), and whether ARC4 gives the text back after a round trip.
 *
 *  Every finding goes to System.out; when all of them hold, the MIDlet paints green and ends,
 *  which the page hears as the MIDlet leaving; otherwise it paints red and stays. */
public class KeeperMidlet extends MIDlet {
    private static final String TEXT = "\u4f60\u597d box";

    private boolean good = true;

    protected void startApp() {
        try {
            checkStore();
        } catch (Exception e) {
            say("store failed " + e);
        }
        try {
            checkSignedText();
        } catch (Exception e) {
            say("ssl failed " + e);
        }
        Display.getDisplay(this).setCurrent(new Verdict(good));
        say(good ? "all checks hold" : "some check failed");
        if (good) {
            notifyDestroyed();
        }
    }

    protected void pauseApp() {
    }

    protected void destroyApp(boolean unconditional) {
    }

    private void say(String line) {
        System.out.println("keeper " + line);
    }

    private void expect(boolean holds, String what) {
        if (!holds) {
            good = false;
            say("expected " + what);
        }
    }

    private void checkStore() throws Exception {
        RecordStore store = RecordStore.openRecordStore("../escape", true);
        try {
            if (store.getNumRecords() == 0) {
                ByteArrayOutputStream bytes = new ByteArrayOutputStream();
                OutputStreamWriter writer = new OutputStreamWriter(bytes);
                writer.write(TEXT);
                writer.close();
                byte[] record = bytes.toByteArray();
                int id = store.addRecord(record, 0, record.length);
                say("store added " + id + " " + hex(record));
            } else {
                byte[] record = store.getRecord(1);
                InputStreamReader reader = new InputStreamReader(new ByteArrayInputStream(record));
                StringBuffer text = new StringBuffer();
                for (int c = reader.read(); c >= 0; c = reader.read()) {
                    text.append((char) c);
                }
                reader.close();
                boolean same = TEXT.equals(text.toString());
                say("store read " + store.getNumRecords() + " " + hex(record) + " " + (same ? "same" : "different"));
                expect(same, "the record's text back");
            }
        } finally {
            store.closeRecordStore();
        }
    }

    private void checkSignedText() throws Exception {
        String[] lines = readLines("/ssl.txt", 4);
        byte[] text = lines[0].getBytes();
        byte[] modulus = unhex(lines[1]);
        byte[] exponent = unhex(lines[2]);
        byte[] signature = unhex(lines[3]);

        MessageDigest sha = MessageDigest.getInstance("SHA-1");
        sha.update(text, 0, text.length);
        byte[] shaDigest = sha.digest();
        MessageDigest md5 = MessageDigest.getInstance("MD5");
        md5.update(text);
        say("ssl sha1 " + hex(shaDigest));
        say("ssl md5 " + hex(md5.digest()));

        RSAPublicKey key = new RSAPublicKey(modulus, exponent);
        boolean verifies = key.verify("SHA-1", shaDigest, signature);
        signature[signature.length / 2] ^= 0x10;
        boolean changedVerifies = key.verify("SHA-1", shaDigest, signature);
        say("ssl verify " + verifies + " changed " + changedVerifies);
        expect(verifies && !changedVerifies, "the signature to verify and the changed one not");

        byte[] secret = new byte[text.length];
        byte[] back = new byte[text.length];
        Cipher out = Cipher.getInstance("ARC4");
        out.init(exponent);
        out.update(text, 0, text.length, secret, 0);
        Cipher in = Cipher.getInstance("ARC4");
        in.init(exponent);
        in.update(secret, 0, secret.length, back, 0);
        boolean same = MessageDigest.isEqual(text, back) && !MessageDigest.isEqual(text, secret);
        say("ssl arc4 " + (same ? "round trip" : "differs"));
        expect(same, "ARC4 to give the text back");
    }

    private String[] readLines(String name, int count) throws Exception {
        InputStream in = new ResourceInputStream(name);
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try {
            for (int b = in.read(); b >= 0; b = in.read()) {
                bytes.write(b);
            }
        } finally {
            in.close();
        }
        String all = new String(bytes.toByteArray());
        String[] lines = new String[count];
        int from = 0;
        for (int i = 0; i < count; i++) {
            int end = all.indexOf('\n', from);
            if (end < 0) {
                end = all.length();
            }
            lines[i] = all.substring(from, end).trim();
            from = Math.min(all.length(), end + 1);
        }
        return lines;
    }

    static String hex(byte[] b) {
        StringBuffer s = new StringBuffer();
        for (int i = 0; i < b.length; i++) {
            s.append("0123456789abcdef".charAt((b[i] >> 4) & 15)).append("0123456789abcdef".charAt(b[i] & 15));
        }
        return s.toString();
    }

    static byte[] unhex(String s) {
        byte[] b = new byte[s.length() / 2];
        for (int i = 0; i < b.length; i++) {
            b[i] = (byte) Integer.parseInt(s.substring(2 * i, 2 * i + 2), 16);
        }
        return b;
    }

    /** Green when every check held, red otherwise. */
    static class Verdict extends Canvas {
        private final boolean good;

        Verdict(boolean good) {
            this.good = good;
        }

        protected void paint(Graphics g) {
            g.setColor(good ? 0x00C000 : 0xC00000);
            g.fillRect(0, 0, getWidth(), getHeight());
        }
    }
}
