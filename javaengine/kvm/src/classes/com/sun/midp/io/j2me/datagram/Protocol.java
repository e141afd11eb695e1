package com.sun.midp.io.j2me.datagram;

import java.io.IOException;

import javax.microedition.io.Connection;
import javax.microedition.io.Datagram;
import javax.microedition.io.UDPDatagramConnection;

import com.sun.midp.io.NetworkConnectionBase;

/** "datagram://host:port" (a client) or "datagram://:port" (bound to the port). */
public class Protocol extends NetworkConnectionBase implements UDPDatagramConnection {
    /** The native socket's token; -1 when there is none. */
    int handle = -1;
    private String host;
    private int port;
    private boolean open;

    public Connection openPrim(String name, int mode, boolean timeouts) throws IOException {
        if (!name.startsWith("//")) {
            throw new IllegalArgumentException("bad datagram connection name: " + name);
        }
        int colon = name.lastIndexOf(':');
        if (colon < 2) {
            throw new IllegalArgumentException("no port in " + name);
        }
        host = name.substring(2, colon);
        int localPort = 0;
        try {
            port = colon + 1 < name.length() ? Integer.parseInt(name.substring(colon + 1)) : 0;
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException("bad port in " + name);
        }
        if (host.length() == 0) {
            localPort = port;
        } else if (getIpNumber(host.getBytes()) == -1) {
            throw new javax.microedition.io.ConnectionNotFoundException("not a dotted-quad host: " + host);
        }
        open0(localPort, null);
        registerCleanup();
        open = true;
        return this;
    }

    private void ensureOpen() throws IOException {
        if (!open) {
            throw new IOException("connection closed");
        }
    }

    public int getMaximumLength() throws IOException {
        ensureOpen();
        return getMaximumLength0();
    }

    public int getNominalLength() throws IOException {
        ensureOpen();
        return getNominalLength0();
    }

    public void send(Datagram datagram) throws IOException {
        ensureOpen();
        DatagramObject d = (DatagramObject) datagram;
        if (d.address == null) {
            throw new IOException("no address");
        }
        send0(d.ipNumber, d.port, d.buffer, d.offset, d.length);
    }

    public void receive(Datagram datagram) throws IOException {
        ensureOpen();
        DatagramObject d = (DatagramObject) datagram;
        long result = receive0(d.buffer, d.offset, d.buffer.length - d.offset);
        int count = (short) (result >>> 48);
        int ip = (int) (result >>> 16);
        int fromPort = (int) (result & 0xffff);
        d.length = count < 0 ? 0 : count;
        d.ipNumber = ip;
        d.port = fromPort;
        d.address = "datagram://" + getHostByAddr(ip) + ":" + fromPort;
    }

    public Datagram newDatagram(int size) throws IOException {
        return newDatagram(new byte[size], size);
    }

    public Datagram newDatagram(int size, String address) throws IOException {
        return newDatagram(new byte[size], size, address);
    }

    public Datagram newDatagram(byte[] buffer, int size) throws IOException {
        ensureOpen();
        DatagramObject d = new DatagramObject(buffer, size);
        if (host != null && host.length() > 0) {
            d.setAddress("datagram://" + host + ":" + port);
        }
        return d;
    }

    public Datagram newDatagram(byte[] buffer, int size, String address) throws IOException {
        ensureOpen();
        DatagramObject d = new DatagramObject(buffer, size);
        d.setAddress(address);
        return d;
    }

    public String getLocalAddress() throws IOException {
        ensureOpen();
        return getHost0();
    }

    public int getLocalPort() throws IOException {
        ensureOpen();
        return getPort0();
    }

    public void close() throws IOException {
        if (open) {
            open = false;
            close0();
        }
    }

    private native void open0(int port, byte[] storage) throws IOException;

    private native int getMaximumLength0();

    private native int getNominalLength0();

    static native String getHostByAddr(int ipn);

    static native int getIpNumber(byte[] host);

    private native int send0(int ipn, int port, byte[] buf, int off, int len) throws IOException;

    private native long receive0(byte[] buf, int off, int len) throws IOException;

    private native void close0() throws IOException;

    private native void registerCleanup();

    protected native void finalize();

    private native String getHost0();

    private native int getPort0();
}
