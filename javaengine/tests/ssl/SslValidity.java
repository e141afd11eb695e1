import com.sun.midp.ssl.X509Certificate;

/** Certificate validity at the ends of its range. Argument: the machine's time in ms, which
 *  the test holds still. */
public class SslValidity {
    public static void main(String[] args) {
        long now = Long.parseLong(args[0]);
        LcduiOut.put("ends " + new X509Certificate(now, now + 1000).checkValidity() + " "
                + new X509Certificate(now - 1000, now).checkValidity() + " "
                + new X509Certificate(now + 1, now + 1000).checkValidity() + " "
                + new X509Certificate(now - 1000, now - 1).checkValidity() + " "
                + new X509Certificate(now + 1, now - 1).checkValidity());
    }
}
