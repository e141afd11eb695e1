/** String concatenation: a newer release compiles it to invokedynamic. */
public class KitConcat {
    public static void main(String[] args) {
        int x = args.length;
        System.out.println("a" + x);
    }
}
