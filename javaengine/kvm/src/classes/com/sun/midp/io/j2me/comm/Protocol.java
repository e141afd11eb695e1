package com.sun.midp.io.j2me.comm;

import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;

import javax.microedition.io.CommConnection;
import javax.microedition.io.Connection;

/** "comm:port;baudrate=n": the serial port connection over the UART layer. */
public class Protocol implements CommConnection {
    /** The UART handle; -1 when there is none. */
    int handle = -1;
    private int baudRate = 19200;

    public Protocol() {
        init0();
    }

    public Connection openPrim(String name, int mode, boolean timeouts) throws IOException {
        int semicolon = name.indexOf(';');
        String port = semicolon < 0 ? name : name.substring(0, semicolon);
        int number = 0;
        for (int i = 0; i < port.length(); i++) {
            char c = port.charAt(i);
            if (c >= '0' && c <= '9') {
                number = number * 10 + (c - '0');
            }
        }
        int at = name.indexOf("baudrate=");
        if (at >= 0) {
            int end = name.indexOf(';', at);
            try {
                baudRate = Integer.parseInt(name.substring(at + 9, end < 0 ? name.length() : end));
            } catch (NumberFormatException e) {
                throw new IllegalArgumentException("bad baudrate");
            }
        }
        handle = open0(number, baudRate, 0);
        registerCleanup();
        return this;
    }

    public int getBaudRate() {
        return baudRate;
    }

    public int setBaudRate(int baudrate) {
        int old = baudRate;
        try {
            configurePort0(handle, baudrate, 0);
            baudRate = baudrate;
        } catch (IOException e) {
            // no port: the rate stays
        }
        return old;
    }

    public InputStream openInputStream() throws IOException {
        return new InputStream() {
            public int read() throws IOException {
                byte[] one = new byte[1];
                return readBytes0(handle, one, 0, 1) == 1 ? one[0] & 0xff : -1;
            }

            public int read(byte[] b, int off, int len) throws IOException {
                return readBytes0(handle, b, off, len);
            }
        };
    }

    public DataInputStream openDataInputStream() throws IOException {
        return new DataInputStream(openInputStream());
    }

    public OutputStream openOutputStream() throws IOException {
        return new OutputStream() {
            public void write(int c) throws IOException {
                writeBytes0(handle, new byte[] {(byte) c}, 0, 1);
            }

            public void write(byte[] b, int off, int len) throws IOException {
                writeBytes0(handle, b, off, len);
            }
        };
    }

    public DataOutputStream openDataOutputStream() throws IOException {
        return new DataOutputStream(openOutputStream());
    }

    public void close() throws IOException {
        if (handle != -1) {
            close0(handle);
            handle = -1;
        }
    }

    private native void init0();

    private static native int open0(int port, int baudRate, int options) throws IOException;

    private static native int readBytes0(int handle, byte[] b, int off, int len) throws IOException;

    private static native int writeBytes0(int handle, byte[] b, int off, int len) throws IOException;

    private static native void configurePort0(int handle, int baudRate, int options) throws IOException;

    private static native void close0(int handle);

    private native void registerCleanup();

    protected native void finalize();
}
