package javax.microedition.midlet;

import com.sun.midp.midlet.MIDletState;

/** A MIDlet: the application's three state changes and its requests to the platform. */
public abstract class MIDlet {
    protected MIDlet() {
    }

    protected abstract void startApp() throws MIDletStateChangeException;

    protected abstract void pauseApp();

    protected abstract void destroyApp(boolean unconditional) throws MIDletStateChangeException;

    public final void notifyDestroyed() {
    }

    public final boolean platformRequest(String url) {
        return MIDletState.platformRequest(url);
    }
}
