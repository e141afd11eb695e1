package com.sun.midp.io.j2me.serversocket;

import java.io.IOException;

import javax.microedition.io.ServerSocketConnection;
import javax.microedition.io.StreamConnection;

/** "socket://:port": a listening TCP socket whose connections are stream connections. */
public class Socket implements ServerSocketConnection {
    /** The native socket's token; -1 when there is none. */
    int handle = -1;
    private boolean open;

    public Socket() {
        init0();
    }

    public void open(int port) throws IOException {
        open0(port, null);
        registerCleanup();
        open = true;
    }

    public StreamConnection acceptAndOpen() throws IOException {
        if (!open) {
            throw new IOException("connection closed");
        }
        int token = accept();
        com.sun.midp.io.j2me.socket.Protocol connection = new com.sun.midp.io.j2me.socket.Protocol();
        connection.openAccepted(token);
        return connection;
    }

    public String getLocalAddress() throws IOException {
        return getLocalAddress0();
    }

    public int getLocalPort() throws IOException {
        return getLocalPort0();
    }

    public void close() throws IOException {
        if (open) {
            open = false;
            close0();
        }
    }

    private native void init0();

    private native void open0(int port, byte[] storage) throws IOException;

    private native int accept() throws IOException;

    private native void close0() throws IOException;

    private native void registerCleanup();

    protected native void finalize();

    private native String getLocalAddress0();

    private native int getLocalPort0();
}
