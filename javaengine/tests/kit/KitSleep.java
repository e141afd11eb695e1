/** Sleeps until its run is stopped. */
public class KitSleep {
    public static void main(String[] args) throws InterruptedException {
        System.out.println("sleeping");
        Thread.sleep(600000);
        System.out.println("woke");
    }
}
