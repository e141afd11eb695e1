import javax.microedition.lcdui.Graphics;
import javax.microedition.lcdui.Image;

/** fillRect and drawString through the natives, each loop between two marks. */
public class LcduiBench {
    static native void mark(int step);

    static native int calls();

    public static void main(String[] args) {
        int n = calls();
        Graphics g = Image.createImage(512, 512).getGraphics();
        g.setColor(0x336699);
        g.drawString("warm", 0, 0, 0);
        mark(0);
        for (int i = 0; i < n; i++) {
            g.fillRect(10, 10, 200, 24);
        }
        mark(1);
        for (int i = 0; i < n; i++) {
            g.drawString("The quick brown fox jumps over a lazy do", 10, 100, Graphics.TOP | Graphics.LEFT);
        }
        mark(2);
    }
}
