package javax.microedition.media.control;

import javax.microedition.media.Control;

/** A player's output level, 0 to 100, and its mute. */
public interface VolumeControl extends Control {
    void setMute(boolean mute);

    boolean isMuted();

    /** Sets the level (clamped to 0-100) and returns the level now in effect. */
    int setLevel(int level);

    int getLevel();
}
