package javax.microedition.rms;

import com.sun.midp.io.j2me.storage.File;
import com.sun.midp.io.j2me.storage.RandomAccessStream;
import com.sun.midp.main.CommandState;
import com.sun.midp.main.Main;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.util.Hashtable;
import java.util.Vector;

/** A record store: one file per store under the suite's storage name. Every change writes the
 *  whole store to a new file that is then renamed over the old one, so an interrupted write
 *  leaves either the old store or the new one. Names are encoded so that none makes a path
 *  component: only letters, digits, '_' and '-' stay, every other character becomes "%XXXX". */
public class RecordStore {
    private static final Hashtable open = new Hashtable();
    private static String suitePrefix;

    private final String name;
    private final byte[] path;
    private final byte[] newPath;
    private final Vector ids = new Vector();
    private final Vector records = new Vector();
    private final Vector listeners = new Vector();
    private int nextId = 1;
    private int version;
    private long lastModified;
    private int openCount;

    private RecordStore(String name) {
        this.name = name;
        String file = prefix() + encode(name);
        path = File.bytesOf(file + ".rms");
        newPath = File.bytesOf(file + ".new");
    }

    static String encode(String text) {
        StringBuffer out = new StringBuffer();
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
                out.append(c);
            } else {
                String hex = Integer.toHexString(c);
                out.append('%');
                for (int k = hex.length(); k < 4; k++) out.append('0');
                out.append(hex);
            }
        }
        return out.toString();
    }

    private static synchronized String prefix() {
        if (suitePrefix == null) {
            CommandState state = new CommandState();
            Main.restoreCommandState(state);
            String suite = state.suiteStorageName == null ? "suite" : state.suiteStorageName;
            String root = File.initStorageRoot();
            suitePrefix = (root == null ? "root0/" : root) + encode(suite) + ".";
        }
        return suitePrefix;
    }

    public static synchronized RecordStore openRecordStore(String recordStoreName, boolean createIfNecessary)
            throws RecordStoreException, RecordStoreFullException, RecordStoreNotFoundException {
        if (recordStoreName == null || recordStoreName.length() == 0 || recordStoreName.length() > 32) {
            throw new IllegalArgumentException();
        }
        RecordStore store = (RecordStore) open.get(recordStoreName);
        if (store == null) {
            store = new RecordStore(recordStoreName);
            if (File.storageExists(store.path)) {
                store.load();
            } else if (createIfNecessary) {
                store.save();
            } else {
                throw new RecordStoreNotFoundException(recordStoreName);
            }
            open.put(recordStoreName, store);
        }
        store.openCount++;
        return store;
    }

    public static synchronized void deleteRecordStore(String recordStoreName) throws RecordStoreException {
        if (open.get(recordStoreName) != null) throw new RecordStoreException("the store is open");
        RecordStore store = new RecordStore(recordStoreName);
        if (!File.storageExists(store.path)) throw new RecordStoreNotFoundException(recordStoreName);
        try {
            File.deleteStorage(store.path);
        } catch (IOException e) {
            throw new RecordStoreException(e.getMessage());
        }
    }

    public static String[] listRecordStores() {
        String start = prefix();
        byte[] startBytes = File.bytesOf(start);
        File file = new File();
        int list = file.openfilelist(startBytes);
        Vector names = new Vector();
        if (list != 0) {
            for (String entry; (entry = File.getNextFileThatStartsWith(list, startBytes)) != null;) {
                if (entry.endsWith(".rms")) names.addElement(decode(entry.substring(start.length(), entry.length() - 4)));
            }
            file.closefilelist(list);
        }
        if (names.isEmpty()) return null;
        String[] out = new String[names.size()];
        names.copyInto(out);
        return out;
    }

    static String decode(String text) {
        StringBuffer out = new StringBuffer();
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '%' && i + 4 < text.length()) {
                out.append((char) Integer.parseInt(text.substring(i + 1, i + 5), 16));
                i += 4;
            } else {
                out.append(c);
            }
        }
        return out.toString();
    }

    private void load() throws RecordStoreException {
        RandomAccessStream s = new RandomAccessStream();
        try {
            s.connect(path, RandomAccessStream.READ);
            byte[] all = new byte[s.getSizeOf()];
            int at = 0;
            while (at < all.length) {
                int n = s.readBytes(all, at, all.length - at);
                if (n <= 0) break;
                at += n;
            }
            DataInputStream in = new DataInputStream(new ByteArrayInputStream(all, 0, at));
            nextId = in.readInt();
            version = in.readInt();
            lastModified = in.readLong();
            int count = in.readInt();
            for (int i = 0; i < count; i++) {
                ids.addElement(Integer.valueOf(in.readInt()));
                byte[] data = new byte[in.readInt()];
                in.readFully(data);
                records.addElement(data);
            }
        } catch (IOException e) {
            throw new RecordStoreException("damaged store " + name);
        } finally {
            s.disconnect();
        }
    }

    private void save() throws RecordStoreException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        RandomAccessStream s = new RandomAccessStream();
        try {
            DataOutputStream out = new DataOutputStream(bytes);
            out.writeInt(nextId);
            out.writeInt(version);
            out.writeLong(lastModified);
            out.writeInt(ids.size());
            for (int i = 0; i < ids.size(); i++) {
                byte[] data = (byte[]) records.elementAt(i);
                out.writeInt(((Integer) ids.elementAt(i)).intValue());
                out.writeInt(data.length);
                out.write(data);
            }
            out.flush();
            byte[] all = bytes.toByteArray();
            s.connect(newPath, RandomAccessStream.READ_WRITE_TRUNCATE);
            s.writeBytes(all, 0, all.length);
            s.disconnect();
            File.renameStorage(newPath, path);
        } catch (IOException e) {
            throw new RecordStoreFullException(e.getMessage());
        } finally {
            s.disconnect();
        }
    }

    private void checkOpen() throws RecordStoreNotOpenException {
        if (openCount <= 0) throw new RecordStoreNotOpenException(name);
    }

    private int indexOf(int recordId) throws InvalidRecordIDException {
        for (int i = 0; i < ids.size(); i++) {
            if (((Integer) ids.elementAt(i)).intValue() == recordId) return i;
        }
        throw new InvalidRecordIDException(String.valueOf(recordId));
    }

    private void changed() throws RecordStoreException {
        version++;
        lastModified = System.currentTimeMillis();
        save();
    }

    public synchronized void closeRecordStore() throws RecordStoreNotOpenException, RecordStoreException {
        checkOpen();
        if (--openCount == 0) {
            synchronized (RecordStore.class) {
                open.remove(name);
            }
            listeners.removeAllElements();
        }
    }

    public String getName() throws RecordStoreNotOpenException {
        checkOpen();
        return name;
    }

    public synchronized int getVersion() throws RecordStoreNotOpenException {
        checkOpen();
        return version;
    }

    public synchronized int getNumRecords() throws RecordStoreNotOpenException {
        checkOpen();
        return ids.size();
    }

    public synchronized int getSize() throws RecordStoreNotOpenException {
        checkOpen();
        int size = 20;
        for (int i = 0; i < records.size(); i++) size += 8 + ((byte[]) records.elementAt(i)).length;
        return size;
    }

    public int getSizeAvailable() throws RecordStoreNotOpenException {
        checkOpen();
        return File.availableStorage();
    }

    public synchronized long getLastModified() throws RecordStoreNotOpenException {
        checkOpen();
        return lastModified;
    }

    public void addRecordListener(RecordListener listener) {
        if (!listeners.contains(listener)) listeners.addElement(listener);
    }

    public void removeRecordListener(RecordListener listener) {
        listeners.removeElement(listener);
    }

    public synchronized int getNextRecordID() throws RecordStoreNotOpenException {
        checkOpen();
        return nextId;
    }

    private static byte[] copy(byte[] data, int offset, int numBytes) {
        if (data == null && numBytes > 0) throw new NullPointerException();
        if (numBytes < 0 || offset < 0 || (data != null && offset > data.length - numBytes)) {
            throw new ArrayIndexOutOfBoundsException();
        }
        byte[] out = new byte[numBytes];
        if (numBytes > 0) System.arraycopy(data, offset, out, 0, numBytes);
        return out;
    }

    public int addRecord(byte[] data, int offset, int numBytes) throws RecordStoreException {
        int id;
        synchronized (this) {
            checkOpen();
            id = nextId++;
            ids.addElement(Integer.valueOf(id));
            records.addElement(copy(data, offset, numBytes));
            changed();
        }
        for (int i = 0; i < listeners.size(); i++) ((RecordListener) listeners.elementAt(i)).recordAdded(this, id);
        return id;
    }

    public void deleteRecord(int recordId) throws RecordStoreException {
        synchronized (this) {
            checkOpen();
            int i = indexOf(recordId);
            ids.removeElementAt(i);
            records.removeElementAt(i);
            changed();
        }
        for (int i = 0; i < listeners.size(); i++) ((RecordListener) listeners.elementAt(i)).recordDeleted(this, recordId);
    }

    public synchronized int getRecordSize(int recordId) throws RecordStoreException {
        checkOpen();
        return ((byte[]) records.elementAt(indexOf(recordId))).length;
    }

    public synchronized int getRecord(int recordId, byte[] buffer, int offset) throws RecordStoreException {
        checkOpen();
        byte[] data = (byte[]) records.elementAt(indexOf(recordId));
        System.arraycopy(data, 0, buffer, offset, data.length);
        return data.length;
    }

    public synchronized byte[] getRecord(int recordId) throws RecordStoreException {
        checkOpen();
        byte[] data = (byte[]) records.elementAt(indexOf(recordId));
        return data.length == 0 ? null : copy(data, 0, data.length);
    }

    public void setRecord(int recordId, byte[] newData, int offset, int numBytes) throws RecordStoreException {
        synchronized (this) {
            checkOpen();
            records.setElementAt(copy(newData, offset, numBytes), indexOf(recordId));
            changed();
        }
        for (int i = 0; i < listeners.size(); i++) ((RecordListener) listeners.elementAt(i)).recordChanged(this, recordId);
    }

    public synchronized RecordEnumeration enumerateRecords(RecordFilter filter, RecordComparator comparator,
                                                           boolean keepUpdated) throws RecordStoreNotOpenException {
        checkOpen();
        return new Enumeration(filter, comparator);
    }

    /** A forward and backward walk over a snapshot of the matching records' ids. */
    private class Enumeration implements RecordEnumeration {
        private final RecordFilter filter;
        private final RecordComparator comparator;
        private int[] order = new int[0];
        private int next;

        Enumeration(RecordFilter filter, RecordComparator comparator) {
            this.filter = filter;
            this.comparator = comparator;
            rebuild();
        }

        public void rebuild() {
            synchronized (RecordStore.this) {
                Vector chosen = new Vector();
                for (int i = 0; i < ids.size(); i++) {
                    byte[] data = (byte[]) records.elementAt(i);
                    if (filter != null && !filter.matches(data)) continue;
                    int at = chosen.size();
                    if (comparator != null) {
                        while (at > 0 && comparator.compare((byte[]) records.elementAt(
                                ((int[]) chosen.elementAt(at - 1))[1]), data) == RecordComparator.FOLLOWS) at--;
                    }
                    chosen.insertElementAt(new int[] {((Integer) ids.elementAt(i)).intValue(), i}, at);
                }
                order = new int[chosen.size()];
                for (int i = 0; i < order.length; i++) order[i] = ((int[]) chosen.elementAt(i))[0];
                next = 0;
            }
        }

        public int numRecords() { return order.length; }
        public boolean hasNextElement() { return next < order.length; }
        public boolean hasPreviousElement() { return next > 0; }
        public void reset() { next = 0; }
        public void keepUpdated(boolean keepUpdated) { }
        public boolean isKeptUpdated() { return false; }
        public void destroy() { order = new int[0]; next = 0; }

        public int nextRecordId() throws InvalidRecordIDException {
            if (next >= order.length) throw new InvalidRecordIDException();
            return order[next++];
        }

        public int previousRecordId() throws InvalidRecordIDException {
            if (next <= 0) throw new InvalidRecordIDException();
            return order[--next];
        }

        public byte[] nextRecord() throws RecordStoreException {
            return getRecord(nextRecordId());
        }

        public byte[] previousRecord() throws RecordStoreException {
            return getRecord(previousRecordId());
        }
    }
}
