import javax.microedition.lcdui.Canvas;
import javax.microedition.lcdui.ChoiceGroup;
import javax.microedition.lcdui.Display;
import javax.microedition.lcdui.Graphics;
import javax.microedition.midlet.MIDlet;

/** '5' opens a pop-up list of 20 entries; select reports the choice, read twice. */
public class PopupMidlet extends MIDlet {
    protected void startApp() {
        final ChoiceGroup group = new ChoiceGroup("Pick", ChoiceGroup.POPUP);
        for (int i = 0; i < 20; i++) group.append("Entry " + i, null);
        Display.getDisplay(this).setCurrent(new Canvas() {
            protected void paint(Graphics g) {
                g.setColor(0xFFFFFF);
                g.fillRect(0, 0, getWidth(), getHeight());
                MidletOut.put("painted");
            }

            protected void keyPressed(int keyCode) {
                if (keyCode == '5') {
                    group.openPopup(100, 50, getWidth(), 120, 200);
                    MidletOut.put("opened");
                } else if (keyCode == -5) {
                    boolean first = group.takePopupChoice();
                    boolean second = group.takePopupChoice();
                    MidletOut.put("choice " + first + " " + group.getSelectedIndex() + " " + second);
                } else {
                    MidletOut.put("key " + keyCode);
                }
            }
        });
    }

    protected void pauseApp() {
    }

    protected void destroyApp(boolean unconditional) {
    }
}
