package javax.microedition.media;

import com.sun.mmedia.AVPlayer;
import com.sun.mmedia.TonePlayer;
import com.sun.mmedia.WavPlayer;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;

/**
 * Creates players. Locators of "file:", "http:", "rtsp:" and the box's other schemes play
 * through the VOD player front end; a stream of "audio/x-wav" plays through the PCM output;
 * other streams are handed to the front end as in-memory media.
 */
public final class Manager {
    public static final String TONE_DEVICE_LOCATOR = "device://tone";

    private static final String WAV = "audio/x-wav";

    private Manager() {
    }

    public static String[] getSupportedContentTypes(String protocol) {
        if (protocol == null) {
            return new String[] {WAV, "audio/wav", "video/mpeg", "audio/mpeg", "audio/x-tone-seq"};
        }
        if ("device".equals(protocol)) {
            return new String[] {"audio/x-tone-seq"};
        }
        return new String[] {"video/mpeg", "audio/mpeg"};
    }

    public static String[] getSupportedProtocols(String contentType) {
        if (contentType != null && (WAV.equals(contentType) || "audio/wav".equals(contentType))) {
            return new String[0];
        }
        return new String[] {"file", "http", "rtsp", "device"};
    }

    public static Player createPlayer(String locator) throws IOException, MediaException {
        if (locator == null) {
            throw new IllegalArgumentException("null locator");
        }
        if (TONE_DEVICE_LOCATOR.equals(locator)) {
            return new TonePlayer();
        }
        if (locator.indexOf(':') <= 0) {
            throw new MediaException("malformed locator: " + locator);
        }
        return AVPlayer.openUrl(locator);
    }

    public static Player createPlayer(InputStream stream, String type) throws IOException, MediaException {
        if (stream == null) {
            throw new IllegalArgumentException("null stream");
        }
        byte[] bytes = readAll(stream);
        if (WAV.equals(type) || "audio/wav".equals(type)) {
            return new WavPlayer(bytes);
        }
        return AVPlayer.openBytes(bytes, type);
    }

    public static void playTone(int note, int duration, int volume) throws MediaException {
        if (note < 0 || note > 127 || duration <= 0) {
            throw new IllegalArgumentException("bad tone");
        }
        nPlayTone(note, duration, volume);
    }

    private static byte[] readAll(InputStream stream) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        byte[] buffer = new byte[4096];
        int n;
        while ((n = stream.read(buffer)) > 0) {
            out.write(buffer, 0, n);
        }
        return out.toByteArray();
    }

    private static native int nPlayTone(int note, int duration, int volume);
}
