package javax.microedition.io;

/** A connection read and written as streams. */
public interface StreamConnection extends InputConnection, OutputConnection {
}
