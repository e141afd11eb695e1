import javax.microedition.io.Connector;
import javax.microedition.io.ServerSocketConnection;
import javax.microedition.io.UDPDatagramConnection;

/** Ends while one thread waits for a datagram and another for a connection: the run's end
 * must wake both. */
public class SocketHang {
    public static void main(String[] args) throws Exception {
        final UDPDatagramConnection d = (UDPDatagramConnection) Connector.open("datagram://:0");
        final ServerSocketConnection s = (ServerSocketConnection) Connector.open("socket://:0");
        new Thread() {
            public void run() {
                try {
                    d.receive(d.newDatagram(10));
                } catch (Throwable t) {
                    // the run's end
                }
            }
        }.start();
        new Thread() {
            public void run() {
                try {
                    s.acceptAndOpen();
                } catch (Throwable t) {
                    // the run's end
                }
            }
        }.start();
        Thread.sleep(200);
    }
}
