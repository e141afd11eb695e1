package javax.microedition.midlet;

import com.sun.midp.io.j2me.storage.File;
import com.sun.midp.io.j2me.storage.RandomAccessStream;
import com.sun.midp.main.CommandState;
import com.sun.midp.main.Main;
import com.sun.midp.midlet.MIDletState;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.util.Hashtable;

/** A MIDlet: the application's three state changes and its requests to the platform. */
public abstract class MIDlet {
    boolean destroyed;
    private Hashtable descriptor;

    protected MIDlet() {
    }

    protected abstract void startApp() throws MIDletStateChangeException;

    protected abstract void pauseApp();

    protected abstract void destroyApp(boolean unconditional) throws MIDletStateChangeException;

    /** The main loop ends after the current event and calls destroyApp. */
    public final void notifyDestroyed() {
        destroyed = true;
    }

    public final boolean platformRequest(String url) {
        return MIDletState.platformRequest(url);
    }

    /** The value of an attribute of the suite's descriptor (names are case-sensitive), or null.
     *  The descriptor holds the downloaded JAD and, behind it, one line per further parameter
     *  of the page's element. */
    public final String getAppProperty(String key) {
        if (key == null) {
            throw new NullPointerException();
        }
        synchronized (this) {
            if (descriptor == null) {
                descriptor = parseDescriptor(readDescriptor());
            }
        }
        return (String) descriptor.get(key);
    }

    /** The descriptor's bytes as the launch names it; none when it cannot be read. */
    private static byte[] readDescriptor() {
        CommandState state = new CommandState();
        Main.restoreCommandState(state);
        if (state.descriptorName == null) {
            return new byte[0];
        }
        RandomAccessStream stream = new RandomAccessStream();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        try {
            stream.connect(File.bytesOf(state.descriptorName), RandomAccessStream.READ);
            byte[] chunk = new byte[512];
            for (int n; (n = stream.readBytes(chunk, 0, chunk.length)) > 0;) {
                out.write(chunk, 0, n);
            }
        } catch (IOException e) {
            // an unreadable descriptor has no attributes
        } finally {
            stream.disconnect();
        }
        return out.toByteArray();
    }

    /** "Name: value" lines (UTF-8, ended by LF or CR LF, the text ends at a zero byte); the
     *  value loses its surrounding spaces and tabs, and the first line of a name wins. */
    static Hashtable parseDescriptor(byte[] bytes) {
        int end = 0;
        while (end < bytes.length && bytes[end] != 0) {
            end++;
        }
        String text;
        try {
            text = new String(bytes, 0, end, "UTF-8");
        } catch (java.io.UnsupportedEncodingException e) {
            text = "";
        }
        Hashtable table = new Hashtable();
        int at = 0;
        while (at < text.length()) {
            int lineEnd = text.indexOf('\n', at);
            if (lineEnd < 0) {
                lineEnd = text.length();
            }
            String line = text.substring(at, lineEnd);
            at = lineEnd + 1;
            if (line.endsWith("\r")) {
                line = line.substring(0, line.length() - 1);
            }
            int colon = line.indexOf(':');
            if (colon <= 0) {
                continue;
            }
            String name = line.substring(0, colon).trim();
            String value = line.substring(colon + 1);
            int first = 0;
            int last = value.length();
            while (first < last && (value.charAt(first) == ' ' || value.charAt(first) == '\t')) {
                first++;
            }
            while (last > first && (value.charAt(last - 1) == ' ' || value.charAt(last - 1) == '\t')) {
                last--;
            }
            if (name.length() > 0 && !table.containsKey(name)) {
                table.put(name, value.substring(first, last));
            }
        }
        return table;
    }
}
