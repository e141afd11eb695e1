import java.io.ByteArrayInputStream;
import java.util.Vector;
import javax.microedition.media.Manager;
import javax.microedition.media.MediaException;
import javax.microedition.media.Player;
import javax.microedition.media.PlayerListener;
import javax.microedition.media.control.VolumeControl;

/** The media classes over the test's front end and the sound output; each step puts a line. */
public class MediaProbe {
    static native void put(String line);

    static native void vod(boolean present);

    static native byte[] file(String name);

    static native void releaseResources();

    static native void probeNatives();

    /** Keeps a player's events and lets the program wait for one. */
    static final class Events implements PlayerListener {
        final Vector names = new Vector();

        public synchronized void playerUpdate(Player player, String event, Object data) {
            names.addElement(event);
            notifyAll();
        }

        synchronized boolean waitFor(String event, long ms) throws InterruptedException {
            long end = System.currentTimeMillis() + ms;
            while (!names.contains(event)) {
                long left = end - System.currentTimeMillis();
                if (left <= 0) {
                    return false;
                }
                wait(left);
            }
            return true;
        }

        public synchronized String toString() {
            StringBuffer b = new StringBuffer();
            for (int i = 0; i < names.size(); i++) {
                b.append(i == 0 ? "" : " ").append(names.elementAt(i));
            }
            return b.toString();
        }
    }

    static String failure(Throwable t) {
        String name = t.getClass().getName();
        return name.substring(name.lastIndexOf('.') + 1);
    }

    public static void main(String[] args) throws Exception {
        if (args.length > 0) {
            // A later run: its players hear their own events, nothing the first run left.
            Events again = new Events();
            Player p = Manager.createPlayer("file:///media/tone.ts");
            p.addPlayerListener(again);
            p.start();
            put("again " + again.waitFor(PlayerListener.END_OF_MEDIA, 5000) + " " + again);
            p.close();
            return;
        }
        Player url = Manager.createPlayer("file:///media/clip\u00e9\u0141.ts");
        put("url " + url.getState());
        url.close();

        byte[] bytes = new byte[1000];
        for (int i = 0; i < bytes.length; i++) {
            bytes[i] = (byte) (i * 7);
        }
        Player stream = Manager.createPlayer(new ByteArrayInputStream(bytes), "video/mpeg");
        stream.realize();
        put("duration " + stream.getDuration());
        put("seek " + stream.setMediaTime(2500000));
        VolumeControl volume = (VolumeControl) stream.getControl("VolumeControl");
        put("volume " + volume.setLevel(80) + " " + volume.getLevel());
        stream.close();
        put("closed " + stream.getState());

        Events clip = new Events();
        Player played = Manager.createPlayer("file:///media/tone.ts");
        played.addPlayerListener(clip);
        played.start();
        put("clip " + clip.waitFor(PlayerListener.END_OF_MEDIA, 5000) + " " + clip + " " + played.getState());
        played.close();

        Events missing = new Events();
        Player bad = Manager.createPlayer("file:///no/such.ts");
        bad.addPlayerListener(missing);
        bad.start();
        put("missing " + missing.waitFor(PlayerListener.ERROR, 5000) + " " + missing);
        bad.close();

        vod(false);
        try {
            Manager.createPlayer("file:///media/tone.ts");
            put("novod opened");
        } catch (MediaException e) {
            put("novod " + failure(e));
        }
        vod(true);

        try {
            Manager.createPlayer(new ByteArrayInputStream(file("huge.wav")), "audio/x-wav");
            put("huge opened");
        } catch (MediaException e) {
            put("huge " + failure(e));
        }
        try {
            Manager.createPlayer(new ByteArrayInputStream(file("float.wav")), "audio/x-wav");
            put("float opened");
        } catch (MediaException e) {
            put("float " + failure(e));
        }

        Events tone = new Events();
        Player wav = Manager.createPlayer(new ByteArrayInputStream(file("tone.wav")), "audio/x-wav");
        wav.addPlayerListener(tone);
        put("wavDuration " + wav.getDuration());
        wav.start();
        put("wav " + tone.waitFor(PlayerListener.END_OF_MEDIA, 8000) + " " + tone);
        wav.close();

        Manager.playTone(69, 200, 100);
        Events silent = new Events();
        Player device = Manager.createPlayer(Manager.TONE_DEVICE_LOCATOR);
        device.addPlayerListener(silent);
        device.start();
        put("tone " + silent);
        try {
            Manager.playTone(128, 200, 100);
            put("badTone played");
        } catch (IllegalArgumentException e) {
            put("badTone " + failure(e));
        }

        probeNatives();

        // The event thread waits in getEvent; the resource manager's release wakes it.
        releaseResources();
        Thread.sleep(300);

        // Players the program leaves open (a new event thread starts for the first): the run's
        // end closes them.
        Player left = Manager.createPlayer("file:///media/left.ts");
        left.start();
        Manager.createPlayer(new ByteArrayInputStream(file("tone.wav")), "audio/x-wav").prefetch();
        put("left " + left.getState());
        put("done");
    }
}
