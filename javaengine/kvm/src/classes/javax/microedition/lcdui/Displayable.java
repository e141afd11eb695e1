package javax.microedition.lcdui;

import com.sun.midp.lcdui.DefaultEventHandler;

/** A screen of the display: its commands, their listener and its key handling. */
public abstract class Displayable {
    private Command[] commands = new Command[0];
    private CommandListener listener;
    boolean fullScreen;

    public void addCommand(Command c) {
        if (c == null) throw new NullPointerException();
        for (int i = 0; i < commands.length; i++) {
            if (commands[i] == c) return;
        }
        Command[] grown = new Command[commands.length + 1];
        System.arraycopy(commands, 0, grown, 0, commands.length);
        grown[commands.length] = c;
        commands = grown;
        commandsChanged();
    }

    public void removeCommand(Command c) {
        for (int i = 0; i < commands.length; i++) {
            if (commands[i] == c) {
                Command[] shrunk = new Command[commands.length - 1];
                System.arraycopy(commands, 0, shrunk, 0, i);
                System.arraycopy(commands, i + 1, shrunk, i, commands.length - i - 1);
                commands = shrunk;
                commandsChanged();
                return;
            }
        }
    }

    public void setCommandListener(CommandListener l) {
        listener = l;
    }

    public int getWidth() {
        return Display.screenWidth();
    }

    public int getHeight() {
        return Display.screenHeight(fullScreen);
    }

    public boolean isShown() {
        return Display.currentDisplayable() == this;
    }

    private void commandsChanged() {
        if (isShown()) updateCommandSet();
    }

    void updateCommandSet() {
        DefaultEventHandler.updateCommandSet(new Command[0], 0, commands, commands.length);
    }

    /** Switches the command bar off (true) or on (false) for this screen. */
    static native void grabFullScreen(boolean mode);

    void shown() {
        grabFullScreen(fullScreen);
        updateCommandSet();
        paintNow();
    }

    void paintNow() {
    }

    void keyEvent(int kind, int code) {
    }

    void commandEvent(int id) {
        if (id == -1 || id == -2) {
            if (id == -2) {
                DefaultEventHandler.dismissMenu();
                paintNow();
            }
            return;
        }
        for (int i = 0; i < commands.length; i++) {
            if (commands[i].getId() == id) {
                DefaultEventHandler.dismissMenu();
                if (listener != null) listener.commandAction(commands[i], this);
                return;
            }
        }
    }
}
