public class KitUsesForName {
    public static void main(String[] args) throws Exception {
        Class.forName("java.lang.ProcessBuilder");
    }
}
