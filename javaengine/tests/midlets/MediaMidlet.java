import com.sun.cldc.io.ResourceInputStream;

import java.io.InputStream;

import javax.microedition.lcdui.Canvas;
import javax.microedition.lcdui.Display;
import javax.microedition.lcdui.Graphics;
import javax.microedition.media.Manager;
import javax.microedition.media.Player;
import javax.microedition.media.PlayerListener;
import javax.microedition.midlet.MIDlet;

/** A MIDlet for the box that plays the suite's resource "tone.wav" through the PCM player and
 *  then the box's file "file:///media/tone.ts" through the VOD player, one after the other,
 *  printing every listener event ("media wav started", ...), and ends when both have ended. */
public class MediaMidlet extends MIDlet implements PlayerListener, Runnable {
    private final Object lock = new Object();
    private String last = "";
    private String playing = "";

    protected void startApp() {
        Display.getDisplay(this).setCurrent(new Canvas() {
            protected void paint(Graphics g) {
                g.setColor(0x000080);
                g.fillRect(0, 0, getWidth(), getHeight());
            }
        });
        new Thread(this).start();
    }

    protected void pauseApp() {
    }

    protected void destroyApp(boolean unconditional) {
    }

    public void playerUpdate(Player player, String event, Object data) {
        String name = playing;
        System.out.println("media " + name + " " + event);
        synchronized (lock) {
            last = name + " " + event;
            lock.notifyAll();
        }
    }

    private boolean play(Player player, String name) throws Exception {
        playing = name;
        player.addPlayerListener(this);
        player.start();
        long end = System.currentTimeMillis() + 20000;
        synchronized (lock) {
            while (!last.equals(name + " " + END_OF_MEDIA) && !last.equals(name + " " + ERROR)) {
                long left = end - System.currentTimeMillis();
                if (left <= 0) {
                    break;
                }
                lock.wait(left);
            }
        }
        boolean ended = last.equals(name + " " + END_OF_MEDIA);
        player.close();
        return ended;
    }

    public void run() {
        try {
            InputStream in = new ResourceInputStream("/tone.wav");
            boolean wav = play(Manager.createPlayer(in, "audio/x-wav"), "wav");
            boolean ts = play(Manager.createPlayer("file:///media/tone.ts"), "ts");
            System.out.println("media done " + wav + " " + ts);
        } catch (Exception e) {
            System.out.println("media failed " + e);
        }
        notifyDestroyed();
    }
}
