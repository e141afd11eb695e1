package com.sun.midp.io.j2me.storage;

import java.io.IOException;

/** Names, listings, delete and rename of the files under the storage root. Names are bytes
 *  (each becomes one unit of the path); the root's name is "root0/". */
public class File {
    /** The bytes of a name, one per character. */
    public static byte[] bytesOf(String name) {
        byte[] b = new byte[name.length()];
        for (int i = 0; i < b.length; i++) {
            b[i] = (byte) name.charAt(i);
        }
        return b;
    }

    public static native int availableStorage();
    public native int openfilelist(byte[] prefix);
    public native void closefilelist(int list);
    public static native String getFirstFileThatStartsWith(int list, byte[] prefix);
    public static native String getNextFileThatStartsWith(int list, byte[] prefix);
    public static native void deleteStorage(byte[] name) throws IOException;
    public static native boolean storageExists(byte[] name);
    public static native void renameStorage(byte[] oldName, byte[] newName) throws IOException;
    public static native String initStorageRoot();
}
