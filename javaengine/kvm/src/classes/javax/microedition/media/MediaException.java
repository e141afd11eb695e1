package javax.microedition.media;

/** A player could not be created, or cannot do what was asked. */
public class MediaException extends Exception {
    public MediaException() {
    }

    public MediaException(String reason) {
        super(reason);
    }
}
