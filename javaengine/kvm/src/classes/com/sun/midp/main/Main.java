package com.sun.midp.main;

/** The start of a MIDP run: the launch state, then the MIDlet's life. */
public class Main {
    public static void main(String[] args) {
        CommandState state = new CommandState();
        restoreCommandState(state);
        saveCommandState(state);
    }

    public static native void exitInternal(int value);

    public static native void saveCommandState(CommandState state);

    public static native void restoreCommandState(CommandState state);
}
