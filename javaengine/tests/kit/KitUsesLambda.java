public class KitUsesLambda {
    public static void main(String[] args) {
        Runnable r = () -> System.out.println("lambda");
        r.run();
    }
}
