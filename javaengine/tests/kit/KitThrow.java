/** Throws once its main class has been loaded. */
public class KitThrow {
    public static void main(String[] args) {
        throw new IllegalStateException("thrown on purpose");
    }
}
