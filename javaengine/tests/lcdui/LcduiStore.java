import com.sun.midp.io.j2me.storage.File;
import com.sun.midp.io.j2me.storage.RandomAccessStream;
import java.io.IOException;

/** The storage natives over the file layer's root0/ and the built-in suite files. */
public class LcduiStore {
    static byte[] b(String s) {
        return File.bytesOf(s);
    }

    static String outcome(Runnable r) {
        try {
            r.run();
            return "ok";
        } catch (Throwable t) {
            String m = t.getMessage();
            return t.getClass().getName() + ":" + (m == null || m.length() == 0 ? "-" : m.replace(' ', '_'));
        }
    }

    abstract static class Io implements Runnable {
        abstract void io() throws IOException;
        public void run() {
            try {
                io();
            } catch (IOException e) {
                throw new RuntimeException("IOException:" + e.getMessage(), e);
            }
        }
    }

    static String tryIo(Io io) {
        try {
            io.io();
            return "ok";
        } catch (Throwable t) {
            String m = t.getMessage();
            return t.getClass().getName() + ":" + (m == null || m.length() == 0 ? "-" : m.replace(' ', '_'));
        }
    }

    public static void main(String[] args) throws IOException {
        LcduiOut.put("avail " + File.availableStorage());
        LcduiOut.put("root " + File.initStorageRoot());
        final RandomAccessStream s = new RandomAccessStream();
        LcduiOut.put("readMissing " + tryIo(new Io() { void io() throws IOException { s.connect(b("root0/none"), 1); } }));

        s.connect(b("root0/a.db"), 3);
        s.writeBytes(b("hello"), 0, 5);
        s.setPosition(0);
        byte[] buf = new byte[10];
        int n1 = s.readBytes(buf, 0, 10);
        int n2 = s.readBytes(buf, 0, 10);
        LcduiOut.put("rw " + n1 + " " + n2 + " " + s.getSizeOf() + " " + new String(buf, 0, 5));
        LcduiOut.put("badRange " + tryIo(new Io() { void io() throws IOException { s.readBytes(new byte[4], 2, 3); } })
                     + " " + tryIo(new Io() { void io() throws IOException { s.writeBytes(new byte[4], 0, -1); } }));
        s.disconnect();
        s.disconnect();
        s.connect(b("root0/a.db"), -3);
        LcduiOut.put("truncated " + s.getSizeOf());
        s.disconnect();
        s.connect(b("root0/b.db"), 2);
        s.writeBytes(b("xy"), 0, 2);
        s.disconnect();
        LcduiOut.put("token0 " + RandomAccessStream.read(0, buf, 0, 1)
                     + " " + tryIo(new Io() { void io() throws IOException { RandomAccessStream.write(0, new byte[1], 0, 1); } }));

        s.connect(b("root0/x/suite.jad"), 3);
        int jad = s.readBytes(buf, 0, 10);
        LcduiOut.put("jad " + jad + " " + s.getSizeOf() + " " + new String(buf, 0, 4)
                     + " " + tryIo(new Io() { void io() throws IOException { s.writeBytes(new byte[1], 0, 1); } }));
        s.disconnect();

        File file = new File();
        s.connect(b("root0/ab1"), 3);
        s.disconnect();
        s.connect(b("root0/ab2"), 3);
        s.disconnect();
        int list = file.openfilelist(b("root0/ab"));
        String e1 = File.getFirstFileThatStartsWith(list, b("root0/ab"));
        String e2 = File.getFirstFileThatStartsWith(list, b("root0/ab"));
        String e3 = File.getNextFileThatStartsWith(list, b("root0/ab"));
        file.closefilelist(list);
        LcduiOut.put("list " + e1 + " " + e2 + " " + e3);

        File.renameStorage(b("root0/a.db"), b("root0/c.db"));
        LcduiOut.put("renamed " + File.storageExists(b("root0/a.db")) + " " + File.storageExists(b("root0/c.db"))
                     + " " + tryIo(new Io() { void io() throws IOException { File.renameStorage(b("root0/c.db"), b("root0/../c.db")); } }));
        File.deleteStorage(b("root0/c.db"));
        LcduiOut.put("deleted " + File.storageExists(b("root0/c.db"))
                     + " " + tryIo(new Io() { void io() throws IOException { File.deleteStorage(b("root0/c.db")); } }));

        byte[] wide = b("root0/e?");
        wide[7] = (byte) 0xE9;
        s.connect(wide, 3);
        s.disconnect();
        final byte[] longName = new byte[300];
        for (int i = 0; i < longName.length; i++) longName[i] = 'n';
        LcduiOut.put("long " + tryIo(new Io() { void io() throws IOException { s.connect(longName, 3); } }));
    }
}
