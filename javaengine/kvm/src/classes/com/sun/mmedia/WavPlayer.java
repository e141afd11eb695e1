package com.sun.mmedia;

import javax.microedition.media.MediaException;
import javax.microedition.media.PlayerListener;

/**
 * A PCM player over the sound output: a feeding thread writes the samples through the peer's
 * six slots of 4,096 bytes, and polls for the end of playback once all are written.
 */
public final class WavPlayer extends BasicPlayer implements Runnable {
    private static final int SLOT = 4096;
    private static final int STOP = 1;
    private static final int START = 2;
    private static final int END_OF_DATA = 4;
    private static final int WRITTEN = 6;
    private static final int CLOSE = 5;
    private static final int VOLUME = 7;

    private final byte[] data;
    private final WavHeader header;
    private int peer;
    private int position;
    private Thread feeder;
    private boolean feeding;

    public WavPlayer(byte[] bytes) throws MediaException {
        super("audio/x-wav");
        data = bytes;
        header = WavHeader.parse(bytes);
        position = header.dataOffset;
    }

    protected void doPrefetch() throws MediaException {
        if (peer == 0) {
            peer = nOpen(header.sampleRate, header.bits, header.channels);
        }
        if (peer == 0) {
            throw new MediaException("no sound output");
        }
    }

    protected void doStart() throws MediaException {
        if (position >= header.dataOffset + header.dataLength) {
            position = header.dataOffset;
        }
        // What the slots hold is written before the track starts, so that playback begins
        // with the lead filled.
        prime();
        nCommon(peer, START, 0);
        feeding = true;
        feeder = new Thread(this, "WavPlayer");
        feeder.start();
        sendEvent(PlayerListener.STARTED, Long.valueOf(doGetMediaTime()));
    }

    private void prime() {
        int end = header.dataOffset + header.dataLength;
        for (int i = 0; i < 6 && position < end; i++) {
            int written = nWrite(peer, data, position, Math.min(SLOT, end - position));
            if (written <= 0) {
                return;
            }
            position += written;
        }
    }

    protected void doStop() throws MediaException {
        feeding = false;
        nCommon(peer, STOP, 0);
    }

    protected void doClose() {
        feeding = false;
        if (peer != 0) {
            nCommon(peer, CLOSE, 0);
            peer = 0;
        }
    }

    protected long doGetMediaTime() {
        int frame = header.channels * header.bits / 8;
        return (long) (position - header.dataOffset) / frame * 1000000L / header.sampleRate;
    }

    protected long doGetDuration() {
        int frame = header.channels * header.bits / 8;
        return (long) header.dataLength / frame * 1000000L / header.sampleRate;
    }

    protected int doSetLevel(int level) {
        synchronized (this) {
            if (peer != 0) {
                nCommon(peer, VOLUME, level);
            }
        }
        return level;
    }

    public void run() {
        int end = header.dataOffset + header.dataLength;
        try {
            while (true) {
                int written;
                synchronized (this) {
                    if (!feeding || peer == 0 || feeder != Thread.currentThread()) {
                        return;
                    }
                    if (position >= end) {
                        if (nCommon(peer, END_OF_DATA, 0) == 1) {
                            break;
                        }
                        written = 0;
                    } else {
                        written = nWrite(peer, data, position, Math.min(SLOT, end - position));
                        if (written < 0) {
                            feeding = false;
                        } else {
                            position += written;
                        }
                    }
                }
                if (written < 0) {
                    failed("write failed");
                    return;
                }
                if (written == 0) {
                    Thread.sleep(20);
                }
            }
        } catch (InterruptedException e) {
            return;
        }
        reachedEnd();
    }

    /** Bytes handed to the sound output so far. */
    public synchronized int bytesWritten() {
        return peer == 0 ? 0 : nCommon(peer, WRITTEN, 0);
    }

    private static native int nOpen(int rate, int bits, int channels);

    private static native int nWrite(int peer, byte[] bytes, int offset, int length);

    private static native int nCommon(int peer, int code, int argument);

    protected native void finalize();
}
