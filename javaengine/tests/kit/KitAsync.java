/** Six threads call a blocking native at once. */
public class KitAsync {
    static native int block(int value);

    public static void main(String[] args) throws InterruptedException {
        final int[] results = new int[6];
        Thread[] threads = new Thread[6];
        for (int i = 0; i < threads.length; i++) {
            final int index = i;
            threads[i] = new Thread(new Runnable() {
                public void run() {
                    results[index] = block(index);
                }
            });
            threads[i].start();
        }
        int sum = 0;
        for (int i = 0; i < threads.length; i++) {
            threads[i].join();
            sum += results[i];
        }
        System.out.println("async sum=" + sum);
    }
}
