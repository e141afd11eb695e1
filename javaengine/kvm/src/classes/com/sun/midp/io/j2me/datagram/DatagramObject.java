package com.sun.midp.io.j2me.datagram;

import java.io.IOException;

import javax.microedition.io.Datagram;

/** A datagram's buffer, length and address (dotted-quad host and port). */
public class DatagramObject implements Datagram {
    byte[] buffer;
    int offset;
    int length;
    String address;
    int ipNumber;
    int port;

    DatagramObject(byte[] buffer, int length) {
        setData(buffer, 0, length);
    }

    public String getAddress() {
        return address;
    }

    public byte[] getData() {
        return buffer;
    }

    public int getLength() {
        return length;
    }

    public int getOffset() {
        return offset;
    }

    public void setAddress(String address) throws IOException {
        if (address == null || !address.startsWith("datagram://")) {
            throw new IllegalArgumentException("bad datagram address");
        }
        int colon = address.lastIndexOf(':');
        String host = address.substring(11, colon);
        int p;
        try {
            p = Integer.parseInt(address.substring(colon + 1));
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException("bad port");
        }
        int ip = Protocol.getIpNumber(host.getBytes());
        if (ip == -1) {
            throw new IllegalArgumentException("bad host " + host);
        }
        this.address = address;
        this.ipNumber = ip;
        this.port = p;
    }

    public void setAddress(Datagram reference) {
        DatagramObject other = (DatagramObject) reference;
        this.address = other.address;
        this.ipNumber = other.ipNumber;
        this.port = other.port;
    }

    public void setLength(int length) {
        if (length < 0 || length > buffer.length - offset) {
            throw new IllegalArgumentException("bad length");
        }
        this.length = length;
    }

    public void setData(byte[] buffer, int offset, int length) {
        if (buffer == null) {
            throw new NullPointerException();
        }
        if (offset < 0 || length < 0 || offset > buffer.length - length) {
            throw new IllegalArgumentException("bad offset or length");
        }
        this.buffer = buffer;
        this.offset = offset;
        this.length = length;
    }

    public void reset() {
        offset = 0;
        length = 0;
        address = null;
    }
}
