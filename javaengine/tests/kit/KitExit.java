/** Ends its run through Main.exitInternal. */
public class KitExit {
    public static void main(String[] args) {
        com.sun.midp.main.Main.exitInternal(3);
        System.out.println("after exit");
    }
}
