package javax.microedition.io;

import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;

/** Opens connections by name: "scheme:target". */
public class Connector {
    public static final int READ = 1;
    public static final int WRITE = 2;
    public static final int READ_WRITE = READ | WRITE;

    private Connector() {
    }

    public static Connection open(String name) throws IOException {
        return open(name, READ_WRITE, false);
    }

    public static Connection open(String name, int mode) throws IOException {
        return open(name, mode, false);
    }

    public static Connection open(String name, int mode, boolean timeouts) throws IOException {
        if (name == null) {
            throw new IllegalArgumentException("Null URL");
        }
        if (mode != READ && mode != WRITE && mode != READ_WRITE) {
            throw new IllegalArgumentException("Illegal mode");
        }
        int colon = name.indexOf(':');
        if (colon < 1) {
            throw new IllegalArgumentException("no ':' in URL");
        }
        String scheme = name.substring(0, colon);
        String rest = name.substring(colon + 1);
        if (scheme.equals("socket") && rest.startsWith("//:")) {
            int port;
            try {
                port = rest.length() > 3 ? Integer.parseInt(rest.substring(3)) : 0;
            } catch (NumberFormatException e) {
                throw new IllegalArgumentException("bad port in " + name);
            }
            com.sun.midp.io.j2me.serversocket.Socket s = new com.sun.midp.io.j2me.serversocket.Socket();
            s.open(port);
            return s;
        }
        if (scheme.equals("comm")) {
            return new com.sun.midp.io.j2me.comm.Protocol().openPrim(rest, mode, timeouts);
        }
        if (scheme.equals("datagram")) {
            return new com.sun.midp.io.j2me.datagram.Protocol().openPrim(rest, mode, timeouts);
        }
        if (scheme.equals("socket")) {
            com.sun.midp.io.j2me.socket.Protocol p = new com.sun.midp.io.j2me.socket.Protocol();
            return p.openPrim(rest, mode, timeouts);
        }
        throw new ConnectionNotFoundException("The requested protocol does not exist " + name);
    }

    public static InputStream openInputStream(String name) throws IOException {
        return ((InputConnection) open(name, READ)).openInputStream();
    }

    public static DataInputStream openDataInputStream(String name) throws IOException {
        return new DataInputStream(openInputStream(name));
    }

    public static OutputStream openOutputStream(String name) throws IOException {
        return ((OutputConnection) open(name, WRITE)).openOutputStream();
    }

    public static DataOutputStream openDataOutputStream(String name) throws IOException {
        return new DataOutputStream(openOutputStream(name));
    }
}
