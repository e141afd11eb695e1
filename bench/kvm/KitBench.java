/** The benchmark's program: marks its first line, then calls a kit native and a bare one. */
public class KitBench {
    static native void mark(int step);

    static native void kitNop();

    static native void bareNop();

    public static void firstLine() {
    }

    public static void main(String[] args) {
        mark(0);
        int calls = args.length > 0 ? Integer.parseInt(args[0]) : 0;
        for (int i = 0; i < calls; i++) {
            kitNop();
        }
        mark(1);
        for (int i = 0; i < calls; i++) {
            bareNop();
        }
        mark(2);
    }
}
