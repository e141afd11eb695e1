package javax.microedition.io;

import java.io.IOException;

/** Waits for connections and hands each over as a stream connection. */
public interface StreamConnectionNotifier extends Connection {
    StreamConnection acceptAndOpen() throws IOException;
}
