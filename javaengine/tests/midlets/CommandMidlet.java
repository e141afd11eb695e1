import javax.microedition.lcdui.Canvas;
import javax.microedition.lcdui.Command;
import javax.microedition.lcdui.CommandListener;
import javax.microedition.lcdui.Display;
import javax.microedition.lcdui.Displayable;
import javax.microedition.lcdui.Graphics;
import javax.microedition.midlet.MIDlet;

/** A white screen with OK, BACK and HELP; reports each command and ends on BACK. */
public class CommandMidlet extends MIDlet implements CommandListener {
    protected void startApp() {
        Canvas screen = new Canvas() {
            protected void paint(Graphics g) {
                g.setColor(0xFFFFFF);
                g.fillRect(0, 0, getWidth(), getHeight());
                MidletOut.put("painted");
            }
        };
        screen.addCommand(new Command("OK", Command.OK, 1));
        screen.addCommand(new Command("BACK", Command.BACK, 1));
        screen.addCommand(new Command("HELP", Command.HELP, 1));
        screen.setCommandListener(this);
        Display.getDisplay(this).setCurrent(screen);
    }

    protected void pauseApp() {
    }

    protected void destroyApp(boolean unconditional) {
    }

    public void commandAction(Command c, Displayable d) {
        MidletOut.put("command " + c.getLabel());
        if (c.getCommandType() == Command.BACK) notifyDestroyed();
    }
}
