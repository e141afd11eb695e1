public class KitUsesLoader {
    public static void main(String[] args) {
        System.out.println(new KitUsesLoader().getClass().getClassLoader());
    }
}
