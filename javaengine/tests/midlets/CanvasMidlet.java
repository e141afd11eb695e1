import javax.microedition.lcdui.Canvas;
import javax.microedition.lcdui.Display;
import javax.microedition.lcdui.Graphics;
import javax.microedition.midlet.MIDlet;

/** Paints a red square and reports every key with its game action. */
public class CanvasMidlet extends MIDlet {
    protected void startApp() {
        Display.getDisplay(this).setCurrent(new Square());
    }

    protected void pauseApp() {
    }

    protected void destroyApp(boolean unconditional) {
        MidletOut.put("destroyed");
    }

    static class Square extends Canvas {
        protected void paint(Graphics g) {
            g.setColor(0xFF0000);
            g.fillRect(10, 10, 20, 20);
            MidletOut.put("painted " + getWidth() + " " + getHeight());
        }

        protected void keyPressed(int keyCode) {
            MidletOut.put("pressed " + keyCode + " " + getGameAction(keyCode));
        }

        protected void keyReleased(int keyCode) {
            MidletOut.put("released " + keyCode);
        }
    }
}
