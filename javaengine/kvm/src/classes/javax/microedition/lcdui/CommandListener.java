package javax.microedition.lcdui;

/** Receives the commands of a Displayable. */
public interface CommandListener {
    void commandAction(Command c, Displayable d);
}
