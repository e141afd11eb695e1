package com.sun.mmedia;

import javax.microedition.media.MediaException;
import javax.microedition.media.PlayerListener;

/** A player of the VOD player front end: a URL, or media bytes it reads from memory. */
public final class AVPlayer extends BasicPlayer {
    private static final int DURATION = 2;
    private static final int PRESENT_TIME = 7;
    private static final int VOLUME = 10;

    private int peer;
    private boolean prepared;
    private boolean playPending;
    private boolean startSent;

    private AVPlayer(int peer, String type) {
        super(type);
        this.peer = peer;
        AVEventManager.register(this, peer);
    }

    public static AVPlayer openUrl(String url) throws MediaException {
        AVEventManager.ensureStarted();
        int peer = nOpenByUrl(url);
        if (peer == 0) {
            throw new MediaException("cannot open " + url);
        }
        return new AVPlayer(peer, url.endsWith(".ts") ? "video/mpeg" : "application/octet-stream");
    }

    public static AVPlayer openBytes(byte[] bytes, String type) throws MediaException {
        AVEventManager.ensureStarted();
        int peer = bytes.length == 0 ? 0 : nOpenByStream(bytes, bytes.length);
        if (peer == 0) {
            throw new MediaException("cannot open the media");
        }
        return new AVPlayer(peer, type);
    }

    /** Before the front end has prepared the media, the play waits for it. */
    protected void doStart() throws MediaException {
        startSent = false;
        playPending = !prepared;
        if (prepared && nStart(peer) < 0) {
            throw new MediaException("cannot play");
        }
    }

    protected void doStop() throws MediaException {
        playPending = false;
        nStop(peer);
    }

    protected void doClose() {
        AVEventManager.unregister(peer);
        nClose(peer);
        peer = 0;
    }

    protected long doGetMediaTime() {
        return peer == 0 ? TIME_UNKNOWN : seconds(nGetProperty(peer, PRESENT_TIME));
    }

    protected long doSetMediaTime(long now) throws MediaException {
        nSeek(peer, String.valueOf(now / 1000000));
        return now - now % 1000000;
    }

    protected long doGetDuration() {
        return peer == 0 ? TIME_UNKNOWN : seconds(nGetProperty(peer, DURATION));
    }

    protected int doSetLevel(int level) {
        return nSetProperty(peer, VOLUME, level);
    }

    private static long seconds(long value) {
        return value <= 0 ? TIME_UNKNOWN : value * 1000000L;
    }

    /** An event of the front end, on the event thread. */
    void handleEvent(int code) {
        switch (code) {
            case AVEventManager.PREPARED:
                boolean playFailed = false;
                synchronized (this) {
                    prepared = true;
                    if (playPending && state == STARTED) {
                        playPending = false;
                        playFailed = nStart(peer) < 0;
                    }
                }
                if (playFailed) {
                    failed("play failed");
                }
                break;
            case AVEventManager.PLAY_STARTED:
                boolean send;
                synchronized (this) {
                    send = state == STARTED && !startSent;
                    startSent = startSent || send;
                }
                if (send) {
                    sendEvent(PlayerListener.STARTED, Long.valueOf(0));
                }
                break;
            case AVEventManager.END_OF_MEDIA:
                reachedEnd();
                break;
            case AVEventManager.CONNECT_FAILED:
                failed("connect failed");
                break;
            case AVEventManager.PLAY_FAILED:
                failed("play failed");
                break;
            default:
                break;
        }
    }

    private static native int nOpenByStream(byte[] bytes, int length);

    private static native int nOpenByUrl(String url);

    private static native int nStart(int peer);

    private static native int nStop(int peer);

    private static native int nClose(int peer);

    private static native int nSeek(int peer, String position);

    private static native long nGetProperty(int peer, int property);

    private static native int nSetProperty(int peer, int property, int value);

    protected native void finalize();
}
