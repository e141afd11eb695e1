package com.sun.midp.io.j2me.socket;

import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.InterruptedIOException;
import java.io.OutputStream;

import javax.microedition.io.Connection;
import javax.microedition.io.ConnectionNotFoundException;
import javax.microedition.io.SocketConnection;

import com.sun.midp.io.NetworkConnectionBase;

/** "socket://host:port": a TCP client connection to a dotted-quad address. */
public class Protocol extends NetworkConnectionBase implements SocketConnection {
    /** The native socket's token; -1 when there is none. */
    int handle = -1;
    private boolean open;
    private int streams;
    private boolean inputOpened;
    private boolean outputOpened;

    public Protocol() {
        init0();
    }

    /** Opens the connection named by "//host:port". */
    public Connection openPrim(String name, int mode, boolean timeouts) throws IOException {
        if (!name.startsWith("//")) {
            throw new IllegalArgumentException("bad socket connection name: " + name);
        }
        int colon = name.lastIndexOf(':');
        if (colon < 2) {
            throw new IllegalArgumentException("no port in " + name);
        }
        String host = name.substring(2, colon);
        int port;
        try {
            port = Integer.parseInt(name.substring(colon + 1));
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException("bad port in " + name);
        }
        if (port < 0 || port > 65535) {
            throw new IllegalArgumentException("bad port in " + name);
        }
        if (host.length() == 0) {
            throw new ConnectionNotFoundException("server socket connections are not served here");
        }
        open0(host.getBytes(), port);
        registerCleanup();
        open = true;
        return this;
    }

    /** Wraps a socket a server socket accepted (its token). */
    public void openAccepted(int token) {
        handle = token;
        open = true;
    }

    private void ensureOpen() throws IOException {
        if (!open) {
            throw new IOException("connection closed");
        }
    }

    /** Counts a stream opened; each direction opens once. */
    private synchronized void openStream(boolean input) throws IOException {
        ensureOpen();
        if (input ? inputOpened : outputOpened) {
            throw new IOException("stream already opened");
        }
        if (input) {
            inputOpened = true;
        } else {
            outputOpened = true;
        }
        streams++;
    }

    public InputStream openInputStream() throws IOException {
        openStream(true);
        return new SocketInput();
    }

    public DataInputStream openDataInputStream() throws IOException {
        return new DataInputStream(openInputStream());
    }

    public OutputStream openOutputStream() throws IOException {
        openStream(false);
        return new SocketOutput();
    }

    public DataOutputStream openDataOutputStream() throws IOException {
        return new DataOutputStream(openOutputStream());
    }

    public synchronized void close() throws IOException {
        if (!open) {
            return;
        }
        open = false;
        if (streams == 0) {
            close0();
        }
    }

    synchronized void streamClosed() throws IOException {
        streams--;
        if (streams == 0 && !open) {
            close0();
        }
    }

    public void setSocketOption(byte option, int value) throws IOException {
        if (option < DELAY || option > SNDBUF || value < 0) {
            throw new IllegalArgumentException("bad option");
        }
        ensureOpen();
        setSockOpt0(option, value);
    }

    public int getSocketOption(byte option) throws IOException {
        if (option < DELAY || option > SNDBUF) {
            throw new IllegalArgumentException("bad option");
        }
        ensureOpen();
        return getSockOpt0(option);
    }

    public String getLocalAddress() throws IOException {
        ensureOpen();
        return getHost0(true);
    }

    public int getLocalPort() throws IOException {
        ensureOpen();
        return getPort0(true);
    }

    public String getAddress() throws IOException {
        ensureOpen();
        return getHost0(false);
    }

    public int getPort() throws IOException {
        ensureOpen();
        return getPort0(false);
    }

    /** Reads until data, the end of the stream or a close: each native wait is bounded. */
    class SocketInput extends InputStream {
        private boolean closed;

        public int read() throws IOException {
            byte[] one = new byte[1];
            int n = read(one, 0, 1);
            return n == 1 ? one[0] & 0xff : -1;
        }

        public int read(byte[] b, int off, int len) throws IOException {
            if (closed) {
                throw new IOException("stream closed");
            }
            if (b == null) {
                throw new NullPointerException();
            }
            if (off < 0 || len < 0 || off > b.length - len) {
                throw new IndexOutOfBoundsException();
            }
            if (len == 0) {
                return 0;
            }
            while (true) {
                int n = read0(b, off, len);
                if (n != -2) {
                    return n;
                }
                if (closed || handle == -1) {
                    return -1;
                }
                if (Thread.currentThread().isInterrupted()) {
                    throw new InterruptedIOException();
                }
            }
        }

        public int available() throws IOException {
            if (closed) {
                throw new IOException("stream closed");
            }
            return available0();
        }

        public void close() throws IOException {
            if (!closed) {
                closed = true;
                streamClosed();
            }
        }
    }

    /** Writes every byte given, in as many native sends as it takes. */
    class SocketOutput extends OutputStream {
        private boolean closed;

        public void write(int c) throws IOException {
            write(new byte[] {(byte) c}, 0, 1);
        }

        public void write(byte[] b, int off, int len) throws IOException {
            if (closed) {
                throw new IOException("stream closed");
            }
            if (b == null) {
                throw new NullPointerException();
            }
            if (off < 0 || len < 0 || off > b.length - len) {
                throw new IndexOutOfBoundsException();
            }
            while (len > 0) {
                int n = write0(b, off, len);
                off += n;
                len -= n;
            }
        }

        public void close() throws IOException {
            if (!closed) {
                closed = true;
                shutdownOutput0();
                streamClosed();
            }
        }
    }

    private native void init0();

    private native void open0(byte[] host, int port) throws IOException;

    native int read0(byte[] b, int off, int len) throws IOException;

    native int write0(byte[] b, int off, int len) throws IOException;

    native int available0() throws IOException;

    native void shutdownOutput0();

    private native void close0() throws IOException;

    private native void registerCleanup();

    protected native void finalize();

    private native String getHost0(boolean local);

    private native int getPort0(boolean local);

    private native void setSockOpt0(int option, int value) throws IOException;

    private native int getSockOpt0(int option) throws IOException;
}
