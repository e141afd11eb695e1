package com.sun.mmedia;

import javax.microedition.media.MediaException;

/** The tone device: it accepts tones and sequences and plays nothing. */
public final class TonePlayer extends BasicPlayer {
    private final int peer;

    public TonePlayer() {
        super("audio/x-tone-seq");
        peer = toneInit(0);
    }

    /** Takes a tone sequence; nothing is played. */
    public void setSequence(int[] sequence) {
        toneSetSeq(peer, sequence);
    }

    protected void doStart() throws MediaException {
        toneCommon(peer, 1, 0);
        sendEvent(javax.microedition.media.PlayerListener.STARTED, Long.valueOf(0));
    }

    protected void doStop() throws MediaException {
        toneCommon(peer, 2, 0);
    }

    protected void doClose() {
    }

    /** The silent tone ends at once. */
    public void start() throws MediaException {
        super.start();
        reachedEnd();
    }

    private static native int toneInit(int id);

    private static native void toneSetSeq(int peer, int[] sequence);

    private static native int toneCommon(int peer, int code, int argument);
}
