public class KitUsesExec {
    public static void main(String[] args) throws Exception {
        Runtime.getRuntime().exec("true");
    }
}
