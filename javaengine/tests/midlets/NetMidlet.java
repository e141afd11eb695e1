import java.io.InputStream;
import java.io.OutputStream;

import javax.microedition.io.Connector;
import javax.microedition.io.Datagram;
import javax.microedition.io.ServerSocketConnection;
import javax.microedition.io.StreamConnection;
import javax.microedition.io.UDPDatagramConnection;
import javax.microedition.lcdui.Canvas;
import javax.microedition.lcdui.Display;
import javax.microedition.lcdui.Graphics;
import javax.microedition.midlet.MIDlet;

/** A MIDlet for the box that talks to the network through the ports its descriptor names.
 *
 *  "Echo-Port" (given by the page's element, so a line behind the downloaded JAD) is a TCP
 *  line echo and a UDP echo on 127.0.0.1: the MIDlet sends a line and reads it back, then a
 *  datagram. Then it listens on a port of its own, prints it, and answers the one client that
 *  connects. It paints green when the three exchanges agree, else red. Key '9' asks the
 *  platform to open the descriptor's "Third-Page". Every finding goes to System.out. */
public class NetMidlet extends MIDlet {
    private boolean good = true;

    protected void startApp() {
        say("jad " + getAppProperty("MIDlet-Name") + " root " + getAppProperty("root") + " xjad "
                + getAppProperty("-XJad"));
        int port = -1;
        try {
            port = Integer.parseInt(getAppProperty("Echo-Port"));
        } catch (RuntimeException e) {
            check(false, "no echo port " + getAppProperty("Echo-Port"));
        }
        try {
            tcpEcho(port);
        } catch (Exception e) {
            check(false, "tcp failed " + e);
        }
        try {
            udpEcho(port);
        } catch (Exception e) {
            check(false, "udp failed " + e);
        }
        try {
            serve();
        } catch (Exception e) {
            check(false, "server failed " + e);
        }
        Display.getDisplay(this).setCurrent(new Verdict(this, good));
        say(good ? "all exchanges agree" : "some exchange failed");
    }

    protected void pauseApp() {
    }

    protected void destroyApp(boolean unconditional) {
    }

    private void check(boolean holds, String finding) {
        if (!holds) {
            good = false;
        }
        say(finding);
    }

    static void say(String line) {
        System.out.println("net " + line);
    }

    /** Reads up to and without the line feed, or to the end of the stream. */
    static String readLine(InputStream in) throws Exception {
        StringBuffer b = new StringBuffer();
        for (int c; (c = in.read()) >= 0 && c != '\n';) {
            b.append((char) c);
        }
        return b.toString();
    }

    private void tcpEcho(int port) throws Exception {
        StreamConnection c = (StreamConnection) Connector.open("socket://127.0.0.1:" + port);
        OutputStream out = c.openOutputStream();
        InputStream in = c.openInputStream();
        out.write("line from the midlet\n".getBytes());
        out.flush();
        String back = readLine(in);
        check(back.equals("line from the midlet"), "tcp echo " + back);
        in.close();
        out.close();
        c.close();
    }

    private void udpEcho(int port) throws Exception {
        UDPDatagramConnection d = (UDPDatagramConnection) Connector.open("datagram://127.0.0.1:" + port);
        byte[] text = "datagram from the midlet".getBytes();
        d.send(d.newDatagram(text, text.length));
        Datagram back = d.newDatagram(100);
        d.receive(back);
        String got = new String(back.getData(), back.getOffset(), back.getLength());
        check(got.equals("datagram from the midlet"), "udp echo " + got);
        d.close();
    }

    private void serve() throws Exception {
        ServerSocketConnection server = (ServerSocketConnection) Connector.open("socket://:0");
        say("listening " + server.getLocalPort());
        StreamConnection peer = server.acceptAndOpen();
        InputStream in = peer.openInputStream();
        OutputStream out = peer.openOutputStream();
        String line = readLine(in);
        out.write(("accepted " + line + "\n").getBytes());
        out.flush();
        check(line.equals("hello from the test"), "server got " + line);
        in.close();
        out.close();
        peer.close();
        server.close();
    }

    static class Verdict extends Canvas {
        private final MIDlet midlet;
        private final boolean good;

        Verdict(MIDlet midlet, boolean good) {
            this.midlet = midlet;
            this.good = good;
        }

        protected void paint(Graphics g) {
            g.setColor(good ? 0x00C000 : 0xC00000);
            g.fillRect(0, 0, getWidth(), getHeight());
        }

        protected void keyPressed(int keyCode) {
            say("key " + keyCode);
            if (keyCode == '9') {
                String page = midlet.getAppProperty("Third-Page");
                say("request " + page + " " + midlet.platformRequest(page));
            }
        }
    }
}
