package com.sun.midp.main;

import com.sun.midp.lcdui.Events;
import javax.microedition.lcdui.Display;
import javax.microedition.midlet.MIDlet;
import javax.microedition.midlet.MIDletPeer;

/** The start of a MIDP run: the launch state, then the MIDlet's life over the event loop. */
public class Main {
    public static void main(String[] args) throws Exception {
        CommandState state = new CommandState();
        restoreCommandState(state);
        saveCommandState(state);
        initSystemLabels(new String[] {"123456789", "Menu", "Close", "Select"});
        if (state.midletClassName == null) {
            return;
        }
        Class<?> type = Main.class.getClassLoader().loadClass(state.midletClassName);
        MIDlet midlet = (MIDlet) type.getDeclaredConstructor().newInstance();
        MIDletPeer.start(midlet);
        Events.open();
        while (!MIDletPeer.isDestroyed(midlet)) {
            int event = Events.readInt();
            if (event == Events.KEY) {
                int kind = Events.readInt();
                int code = Events.readInt();
                Display.dispatchKey(kind, code);
            } else if (event == Events.COMMAND) {
                Display.dispatchCommand(Events.readInt());
            }
        }
        MIDletPeer.destroy(midlet);
        exitInternal(0);
    }

    public static native void exitInternal(int value);

    /** Row marks, menu label, menu-open label and popup label (each at most 12 characters). */
    public static native void initSystemLabels(String[] labels);

    public static native void saveCommandState(CommandState state);

    public static native void restoreCommandState(CommandState state);
}
