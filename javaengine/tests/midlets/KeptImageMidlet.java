import javax.microedition.lcdui.Canvas;
import javax.microedition.lcdui.Display;
import javax.microedition.lcdui.Graphics;
import javax.microedition.lcdui.Image;
import javax.microedition.midlet.MIDlet;

/** Keeps a mutable image for its whole run; '5' asks the machine to collect garbage. */
public class KeptImageMidlet extends MIDlet {
    private Image kept;

    protected void startApp() {
        kept = Image.createImage(8, 8);
        Display.getDisplay(this).setCurrent(new Canvas() {
            protected void paint(Graphics g) {
                g.setColor(0xFFFFFF);
                g.fillRect(0, 0, getWidth(), getHeight());
                g.drawImage(kept, 0, 0, Graphics.TOP | Graphics.LEFT);
                MidletOut.put("painted");
            }

            protected void keyPressed(int keyCode) {
                if (keyCode == '5') {
                    System.gc();
                    MidletOut.put("collected");
                }
            }
        });
    }

    protected void pauseApp() {
    }

    protected void destroyApp(boolean unconditional) {
    }
}
