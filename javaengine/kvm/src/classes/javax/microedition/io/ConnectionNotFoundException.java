package javax.microedition.io;

import java.io.IOException;

/** The target of a connection cannot be found, or its scheme is not served. */
public class ConnectionNotFoundException extends IOException {
    public ConnectionNotFoundException() {
    }

    public ConnectionNotFoundException(String message) {
        super(message);
    }
}
