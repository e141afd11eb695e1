package javax.microedition.io;

import java.io.IOException;

/** A connection of any kind: all it can do is close. */
public interface Connection {
    void close() throws IOException;
}
