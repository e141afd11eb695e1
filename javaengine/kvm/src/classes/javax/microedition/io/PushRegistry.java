package javax.microedition.io;

import com.sun.midp.io.j2me.push.PushRegistryImpl;

/** Inbound connections and alarms that would start a MIDlet. This box keeps none. */
public class PushRegistry {
    private PushRegistry() {
    }

    public static void registerConnection(String connection, String midlet, String filter)
            throws ClassNotFoundException, java.io.IOException {
        if (connection == null || midlet == null || filter == null) {
            throw new IllegalArgumentException("null argument");
        }
        PushRegistryImpl.register(connection, midlet, filter);
    }

    public static boolean unregisterConnection(String connection) {
        return connection != null && PushRegistryImpl.unregister(connection);
    }

    public static String[] listConnections(boolean available) {
        return PushRegistryImpl.list(available);
    }

    public static String getMIDlet(String connection) {
        return null;
    }

    public static String getFilter(String connection) {
        return null;
    }

    public static long registerAlarm(String midlet, long time) throws ClassNotFoundException {
        if (midlet == null) {
            throw new IllegalArgumentException("null MIDlet");
        }
        return PushRegistryImpl.alarm(midlet, time);
    }
}
