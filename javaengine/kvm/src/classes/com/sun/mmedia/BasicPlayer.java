package com.sun.mmedia;

import java.util.Vector;
import javax.microedition.media.Control;
import javax.microedition.media.MediaException;
import javax.microedition.media.Player;
import javax.microedition.media.PlayerListener;
import javax.microedition.media.control.VolumeControl;

/** The state machine and listeners every player shares; subclasses do the playing. */
public abstract class BasicPlayer implements Player {
    protected int state = UNREALIZED;
    private final Vector listeners = new Vector();
    private final String contentType;
    private int level = 100;
    private boolean muted;

    protected BasicPlayer(String contentType) {
        this.contentType = contentType;
    }

    protected void doRealize() throws MediaException {
    }

    protected void doPrefetch() throws MediaException {
    }

    protected abstract void doStart() throws MediaException;

    protected abstract void doStop() throws MediaException;

    protected abstract void doClose();

    protected long doGetMediaTime() {
        return TIME_UNKNOWN;
    }

    protected long doSetMediaTime(long now) throws MediaException {
        throw new MediaException("cannot seek");
    }

    protected long doGetDuration() {
        return TIME_UNKNOWN;
    }

    /** Applies a volume level (0-100); the level in effect. */
    protected int doSetLevel(int level) {
        return level;
    }

    private void checkOpen() {
        if (state == CLOSED) {
            throw new IllegalStateException("player closed");
        }
    }

    public synchronized void realize() throws MediaException {
        checkOpen();
        if (state == UNREALIZED) {
            doRealize();
            state = REALIZED;
        }
    }

    public synchronized void prefetch() throws MediaException {
        checkOpen();
        realize();
        if (state == REALIZED) {
            doPrefetch();
            state = PREFETCHED;
        }
    }

    public synchronized void start() throws MediaException {
        checkOpen();
        prefetch();
        if (state == PREFETCHED) {
            doStart();
            state = STARTED;
        }
    }

    public synchronized void stop() throws MediaException {
        checkOpen();
        if (state == STARTED) {
            doStop();
            state = PREFETCHED;
            sendEvent(PlayerListener.STOPPED, Long.valueOf(getMediaTime()));
        }
    }

    public synchronized void deallocate() {
        checkOpen();
        if (state == STARTED) {
            try {
                stop();
            } catch (MediaException e) {
                // a player that cannot stop is left as it is
            }
        }
        if (state == PREFETCHED) {
            state = REALIZED;
        }
    }

    public void close() {
        synchronized (this) {
            if (state == CLOSED) {
                return;
            }
            doClose();
            state = CLOSED;
        }
        sendEvent(PlayerListener.CLOSED, null);
    }

    public synchronized long setMediaTime(long now) throws MediaException {
        checkOpen();
        if (state == UNREALIZED) {
            throw new IllegalStateException("player not realized");
        }
        return doSetMediaTime(now < 0 ? 0 : now);
    }

    public long getMediaTime() {
        checkOpen();
        return doGetMediaTime();
    }

    public int getState() {
        return state;
    }

    public long getDuration() {
        checkOpen();
        return doGetDuration();
    }

    public String getContentType() {
        checkOpen();
        return contentType;
    }

    public void setLoopCount(int count) {
        checkOpen();
        if (count == 0) {
            throw new IllegalArgumentException("loop count 0");
        }
    }

    public void addPlayerListener(PlayerListener listener) {
        checkOpen();
        if (listener != null && !listeners.contains(listener)) {
            listeners.addElement(listener);
        }
    }

    public void removePlayerListener(PlayerListener listener) {
        checkOpen();
        listeners.removeElement(listener);
    }

    /** Calls every listener with the event, on the calling thread. */
    protected void sendEvent(String event, Object data) {
        PlayerListener[] copy;
        synchronized (listeners) {
            copy = new PlayerListener[listeners.size()];
            listeners.copyInto(copy);
        }
        for (int i = 0; i < copy.length; i++) {
            copy[i].playerUpdate(this, event, data);
        }
    }

    /** Playback ran to its end: the player is prefetched again. */
    protected void reachedEnd() {
        synchronized (this) {
            if (state != STARTED) {
                return;
            }
            state = PREFETCHED;
        }
        sendEvent(PlayerListener.END_OF_MEDIA, Long.valueOf(doGetMediaTime()));
    }

    /** Playback failed: the player is prefetched again. */
    protected void failed(String reason) {
        synchronized (this) {
            if (state == STARTED) {
                state = PREFETCHED;
            }
        }
        sendEvent(PlayerListener.ERROR, reason);
    }

    public Control[] getControls() {
        checkOpen();
        return new Control[] {volume};
    }

    public Control getControl(String type) {
        checkOpen();
        if (type == null) {
            throw new IllegalArgumentException("null control type");
        }
        if ("VolumeControl".equals(type) || "javax.microedition.media.control.VolumeControl".equals(type)) {
            return volume;
        }
        return null;
    }

    private final VolumeControl volume = new VolumeControl() {
        public void setMute(boolean mute) {
            muted = mute;
            doSetLevel(mute ? 0 : level);
        }

        public boolean isMuted() {
            return muted;
        }

        public int setLevel(int wanted) {
            level = wanted < 0 ? 0 : wanted > 100 ? 100 : wanted;
            if (!muted) {
                doSetLevel(level);
            }
            sendEvent(PlayerListener.VOLUME_CHANGED, this);
            return level;
        }

        public int getLevel() {
            return level;
        }
    };
}
