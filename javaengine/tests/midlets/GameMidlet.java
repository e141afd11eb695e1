import javax.microedition.lcdui.Canvas;
import javax.microedition.lcdui.Display;
import javax.microedition.lcdui.Graphics;
import javax.microedition.midlet.MIDlet;

/** A game screen for the box: a blue background with a yellow square that the left and right
 *  keys move by one step of 10 pixels; every key's MIDP code goes to System.out. */
public class GameMidlet extends MIDlet {
    protected void startApp() {
        Display.getDisplay(this).setCurrent(new Board());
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
