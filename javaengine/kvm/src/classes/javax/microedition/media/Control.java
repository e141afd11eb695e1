package javax.microedition.media;

/** A control of a player's behaviour, such as its volume. */
public interface Control {
}
