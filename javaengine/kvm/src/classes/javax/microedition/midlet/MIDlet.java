package javax.microedition.midlet;

import com.sun.midp.midlet.MIDletState;

/** A MIDlet: the application's three state changes and its requests to the platform. */
public abstract class MIDlet {
    boolean destroyed;

    protected MIDlet() {
    }

    protected abstract void startApp() throws MIDletStateChangeException;

    protected abstract void pauseApp();

    protected abstract void destroyApp(boolean unconditional) throws MIDletStateChangeException;

    /** The main loop ends after the current event and calls destroyApp. */
    public final void notifyDestroyed() {
        destroyed = true;
    }

    public final boolean platformRequest(String url) {
        return MIDletState.platformRequest(url);
    }
}
