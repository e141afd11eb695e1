import java.io.InputStream;
import java.io.OutputStream;

import javax.microedition.io.Connector;
import javax.microedition.io.SocketConnection;

/** TCP connections to the test's loopback servers: echo, silent-then-one-byte, closing at
 * once, a refused port, then three connections left open for the run's clean-up. Each result
 * goes to the test as one line. Arguments: the four ports. */
public class SocketProbe {
    static native void put(String line);

    static SocketConnection open(int port) throws Exception {
        return (SocketConnection) Connector.open("socket://127.0.0.1:" + port);
    }

    static void refused(String tag, String name) {
        try {
            Connector.open(name);
            put(tag + " opened");
        } catch (Throwable t) {
            put(tag + " " + t.getClass().getName());
        }
    }

    public static void main(String[] args) throws Exception {
        int echo = Integer.parseInt(args[0]);
        int silent = Integer.parseInt(args[1]);
        int closing = Integer.parseInt(args[2]);
        int unused = Integer.parseInt(args[3]);

        SocketConnection c = open(echo);
        InputStream in = c.openInputStream();
        OutputStream out = c.openOutputStream();
        out.write("hello".getBytes());
        byte[] got = new byte[5];
        int n = 0;
        while (n < 5) {
            int r = in.read(got, n, 5 - n);
            if (r < 0) {
                break;
            }
            n += r;
        }
        put("echo " + new String(got, 0, n));
        out.write("xy".getBytes());
        int available = 0;
        for (int i = 0; i < 200 && available < 2; i++) {
            available = in.available();
            if (available < 2) {
                Thread.sleep(5);
            }
        }
        put("available " + available);
        in.read(got, 0, 2);
        put("address " + c.getAddress() + " " + c.getPort() + " " + c.getLocalAddress() + " " + (c.getLocalPort() > 0));
        c.setSocketOption(SocketConnection.LINGER, 5);
        int lingerOn = c.getSocketOption(SocketConnection.LINGER);
        c.setSocketOption(SocketConnection.LINGER, 0);
        put("linger " + lingerOn + " " + c.getSocketOption(SocketConnection.LINGER));
        put("zero " + in.read(got, 5, 0));
        in.close();
        out.close();
        c.close();
        c.close();
        put("closed twice ok");

        SocketConnection s = open(silent);
        long start = System.currentTimeMillis();
        InputStream sin = s.openInputStream();
        int b = sin.read();
        put("silent " + b + " " + (System.currentTimeMillis() - start));
        sin.close();
        s.close();

        SocketConnection e = open(closing);
        InputStream ein = e.openInputStream();
        put("ended " + ein.read());
        e.close();
        ein.close();

        refused("refused", "socket://127.0.0.1:" + unused);
        refused("name", "socket://example.org:80");
        refused("threeParts", "socket://10.0.0:80");
        refused("part300", "socket://300.0.0.1:80");
        refused("scheme", "http://127.0.0.1:80");

        // Left open: the run's end closes them.
        open(echo);
        open(echo);
        open(echo);
        put("left 3");
    }
}
