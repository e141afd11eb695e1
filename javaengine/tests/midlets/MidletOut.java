/** The test's report channel: one line per call, read by the host test. */
public class MidletOut {
    public static native void put(String line);
}
