package javax.microedition.io;

/** A datagram's bytes and, for sending, its destination "datagram://host:port". */
public interface Datagram {
    String getAddress();

    byte[] getData();

    int getLength();

    int getOffset();

    void setAddress(String address) throws java.io.IOException;

    void setAddress(Datagram reference);

    void setLength(int length);

    void setData(byte[] buffer, int offset, int length);

    void reset();
}
