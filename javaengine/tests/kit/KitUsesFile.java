public class KitUsesFile {
    public static void main(String[] args) {
        System.out.println(new java.io.File("/etc/passwd").exists());
    }
}
