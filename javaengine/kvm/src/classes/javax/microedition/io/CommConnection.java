package javax.microedition.io;

/** A serial port connection, "comm:port;options". */
public interface CommConnection extends StreamConnection {
    int getBaudRate();

    int setBaudRate(int baudrate);
}
