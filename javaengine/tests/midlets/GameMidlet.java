import javax.microedition.lcdui.Canvas;
import javax.microedition.lcdui.Command;
import javax.microedition.lcdui.CommandListener;
import javax.microedition.lcdui.Display;
import javax.microedition.lcdui.Displayable;
import javax.microedition.lcdui.Graphics;
import javax.microedition.midlet.MIDlet;

/** A game screen for the box: a blue background with a yellow square that the left and right
 *  keys move by one step of 10 pixels; every key's MIDP code goes to System.out. Its two
 *  commands sit in the menu of the right soft key: "Exit" ends the MIDlet. */
public class GameMidlet extends MIDlet implements CommandListener {
    protected void startApp() {
        Board board = new Board();
        board.addCommand(new Command("Exit", Command.SCREEN, 1));
        board.addCommand(new Command("Again", Command.SCREEN, 2));
        board.setCommandListener(this);
        Display.getDisplay(this).setCurrent(board);
    }

    public void commandAction(Command c, Displayable d) {
        System.out.println("game command " + c.getLabel());
        if (c.getLabel().equals("Exit")) notifyDestroyed();
    }

    protected void pauseApp() {
    }

    protected void destroyApp(boolean unconditional) {
    }

    static class Board extends Canvas {
        private int x = 20;

        protected void paint(Graphics g) {
            g.setColor(0x0040C0);
            g.fillRect(0, 0, getWidth(), getHeight());
            g.setColor(0xFFFF00);
            g.fillRect(x, 40, 20, 20);
        }

        protected void keyPressed(int keyCode) {
            System.out.println("game key " + keyCode);
            if (keyCode == -4) x += 10;
            if (keyCode == -3) x -= 10;
            repaint();
        }
    }
}
