import java.io.InputStream;
import java.io.OutputStream;

import javax.microedition.io.Connector;
import javax.microedition.io.Datagram;
import javax.microedition.io.ServerSocketConnection;
import javax.microedition.io.SocketConnection;
import javax.microedition.io.StreamConnection;
import javax.microedition.io.UDPDatagramConnection;

/** TCP connections to the test's loopback servers: echo, silent-then-one-byte, closing at
 * once, a refused port, then three connections left open for the run's clean-up. Each result
 * goes to the test as one line; then datagrams to a UDP echo and a server socket the test
 * connects to. Arguments: the four TCP ports and the UDP echo's. */
public class SocketProbe {
    static native void put(String line);

    static SocketConnection open(int port) throws Exception {
        return (SocketConnection) Connector.open("socket://127.0.0.1:" + port);
    }

    /** Reads until `want` bytes came or the stream ended: the text read. */
    static String readFully(InputStream in, int want) throws Exception {
        byte[] got = new byte[want];
        int n = 0;
        while (n < want) {
            int r = in.read(got, n, want - n);
            if (r < 0) {
                break;
            }
            n += r;
        }
        return new String(got, 0, n);
    }

    static void refused(String tag, String name) {
        try {
            Connector.open(name);
            put(tag + " opened");
        } catch (Throwable t) {
            put(tag + " " + t.getClass().getName());
        }
    }

    static String text(int length) {
        StringBuffer b = new StringBuffer();
        while (b.length() < length) {
            b.append('1');
        }
        return b.toString();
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
        put("echo " + readFully(in, 5));
        byte[] got = new byte[5];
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
        // The first 75-byte write makes the next completed read wait 300 ms, once.
        long[] took = new long[2];
        for (int round = 0; round < 2; round++) {
            out.write(new byte[75]);
            long t0 = System.currentTimeMillis();
            readFully(in, 75);
            took[round] = System.currentTimeMillis() - t0;
        }
        put("latch " + (took[0] >= 300) + " " + (took[1] < 250));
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
        refused("threeOctets", "socket://10.0.0:80");
        refused("octet300", "socket://300.0.0.1:80");
        refused("scheme", "http://127.0.0.1:80");
        refused("host255", "socket://" + text(255) + ":80");
        refused("host256", "socket://" + text(256) + ":80");

        int udp = Integer.parseInt(args[4]);
        UDPDatagramConnection d = (UDPDatagramConnection) Connector.open("datagram://127.0.0.1:" + udp);
        put("lengths " + (d.getMaximumLength() == d.getNominalLength()) + " " + (d.getMaximumLength() > 0));
        d.send(d.newDatagram("ping".getBytes(), 4));
        Datagram back = d.newDatagram(100);
        d.receive(back);
        put("datagram " + new String(back.getData(), 0, back.getLength()) + " " + back.getAddress());
        d.send(d.newDatagram(new byte[2000], 2000));
        Datagram big = d.newDatagram(3000);
        d.receive(big);
        put("big " + big.getLength());
        d.send(d.newDatagram(new byte[0], 0));
        Datagram empty = d.newDatagram(10);
        d.receive(empty);
        put("empty " + empty.getLength());
        d.close();
        d.close();
        refused("datagramName", "datagram://example.org:9");
        UDPDatagramConnection d2 = (UDPDatagramConnection) Connector.open("datagram://:0");
        try {
            d2.newDatagram(10, "datagram://" + text(257) + ":9");
            put("hostTooLong none");
        } catch (IllegalArgumentException tooLong) {
            put("hostTooLong " + tooLong.getMessage());
        }
        put("bound " + (d2.getLocalPort() > 0));
        d2.close();

        ServerSocketConnection server = (ServerSocketConnection) Connector.open("socket://:0");
        int serverPort = server.getLocalPort();
        try {
            Connector.open("socket://:" + serverPort).close();
            put("second opened");
        } catch (Throwable t) {
            put("second " + t.getClass().getName());
        }
        put("server " + serverPort + " " + server.getLocalAddress());
        StreamConnection peer = server.acceptAndOpen();
        InputStream pin = peer.openInputStream();
        OutputStream pout = peer.openOutputStream();
        String ping = readFully(pin, 4);
        pout.write("pong".getBytes());
        put("accepted " + ping + " " + ((SocketConnection) peer).getAddress());
        pin.close();
        pout.close();
        peer.close();
        server.close();

        refused("comm", "comm:0;baudrate=9600");
        javax.microedition.io.PushRegistry.registerConnection("socket://:5000", "SocketProbe", "*");
        String[] pushed = javax.microedition.io.PushRegistry.listConnections(false);
        long begin = System.currentTimeMillis();
        long polled = com.sun.midp.io.j2me.push.PushRegistryImpl.poll(60000);
        put("push " + pushed.length + " " + polled + " " + (System.currentTimeMillis() - begin < 1000));

        // Left open: the run's end closes them.
        open(echo);
        open(echo);
        SocketConnection third = open(echo);
        put("left 3");
        // The box has 16 sockets: the 17th connection finds none, the 16 keep working.
        for (int i = 3; i < 16; i++) {
            open(echo);
        }
        refused("seventeenth", "socket://127.0.0.1:" + echo);
        OutputStream tout = third.openOutputStream();
        tout.write("ok".getBytes());
        put("sixteen " + readFully(third.openInputStream(), 2));
    }
}
