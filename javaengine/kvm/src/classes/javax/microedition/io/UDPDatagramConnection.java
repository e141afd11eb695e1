package javax.microedition.io;

import java.io.IOException;

/** A UDP datagram connection: its local address and port. */
public interface UDPDatagramConnection extends DatagramConnection {
    String getLocalAddress() throws IOException;

    int getLocalPort() throws IOException;
}
