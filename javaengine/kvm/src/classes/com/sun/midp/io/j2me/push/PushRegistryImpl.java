package com.sun.midp.io.j2me.push;

/** The push list's natives: registrations are accepted, nothing is stored or listed. */
public class PushRegistryImpl {
    private PushRegistryImpl() {
    }

    public static void register(String connection, String midlet, String filter) {
        add0((connection + "," + midlet + "," + filter).getBytes());
    }

    public static boolean unregister(String connection) {
        return del0(connection.getBytes(), new byte[0]) != 0;
    }

    public static String[] list(boolean available) {
        byte[] out = new byte[512];
        int n = list0(new byte[0], available, out, out.length);
        return n <= 0 ? new String[0] : new String[] {new String(out, 0, n)};
    }

    public static long alarm(String midlet, long time) {
        long previous = addAlarm0(midlet.getBytes(), time);
        return previous < 0 ? 0 : previous;
    }

    /** The next push event within the time-out: -1 (none ever comes). */
    public static long poll(long timeout) {
        return new PushRegistryImpl().poll0(timeout);
    }

    static native int add0(byte[] connection);

    static native long addAlarm0(byte[] midlet, long time);

    static native int del0(byte[] connection, byte[] storage);

    static native int checkInByName0(byte[] connection);

    static native int list0(byte[] midlet, boolean available, byte[] connections, int max);

    native long poll0(long time);

    static native int getMIDlet0(long handle, byte[] buffer, int max);

    static native int getEntry0(byte[] connection, byte[] entry, int max);

    static native void delAllForSuite0(byte[] storage);
}
