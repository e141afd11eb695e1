package javax.microedition.media;

/** An object whose behaviour is changed through controls named by their interface. */
public interface Controllable {
    Control[] getControls();

    /** The control of that type ("VolumeControl" or a full interface name), or null. */
    Control getControl(String controlType);
}
