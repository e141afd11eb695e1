package javax.microedition.midlet;

/** The platform's side of a MIDlet's state changes, for the main loop. */
public final class MIDletPeer {
    private MIDletPeer() {
    }

    public static void start(MIDlet midlet) throws MIDletStateChangeException {
        midlet.startApp();
    }

    public static void destroy(MIDlet midlet) {
        try {
            midlet.destroyApp(true);
        } catch (MIDletStateChangeException e) {
            // an unconditional destroy ends the MIDlet anyway
        }
    }

    public static boolean isDestroyed(MIDlet midlet) {
        return midlet.destroyed;
    }
}
