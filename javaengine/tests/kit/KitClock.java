/** Reads the clock around a pause in which the test moves the time base, and a host key. */
public class KitClock {
    static native void pause();

    public static void main(String[] args) {
        long first = System.currentTimeMillis();
        System.out.println("clock first=" + first);
        pause();
        long second = System.currentTimeMillis();
        System.out.println("clock moved=" + (second - first));
        System.out.println("user.home=" + System.getProperty("user.home"));
        System.out.println("platform=" + System.getProperty("microedition.platform"));
    }
}
