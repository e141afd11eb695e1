import com.sun.cldc.io.ResourceInputStream;
import com.sun.midp.main.Configuration;

/** Prints, reads properties and its own resource, and ends normally. */
public class KitHello {
    static int initialised;

    static {
        initialised++;
    }

    public static void main(String[] args) throws Exception {
        System.out.println("hello initialised=" + initialised);
        byte[] line = new byte[128];
        for (int i = 0; i < line.length; i++) {
            line[i] = (byte) ('a' + i % 26);
        }
        line[127] = 'Z';
        System.out.write(line, 0, line.length);
        System.out.flush();
        System.out.println("platform=" + Configuration.getProperty("microedition.platform"));
        System.out.println("handler=" + Configuration.getProperty("com.sun.midp.lcdui.eventHandler"));
        System.out.println("unknown=" + Configuration.getProperty("no.such.key"));
        ResourceInputStream in = new ResourceInputStream("/res/ten.bin");
        StringBuffer text = new StringBuffer();
        for (int i = 0; i < 10; i++) {
            text.append((char) in.read());
        }
        System.out.println("bytes=" + text + " eleventh=" + in.read());
        in.close();
        in = new ResourceInputStream("res/ten.bin");
        byte[] buffer = new byte[16];
        int first = in.read(buffer, 0, 16);
        int second = in.read(buffer, 0, 16);
        System.out.println("block=" + first + " then=" + second + " last=" + (char) buffer[9]);
        try {
            new ResourceInputStream("missing.bin");
            System.out.println("missing=opened");
        } catch (java.io.IOException e) {
            System.out.println("missing=IOException");
        }
        System.out.println("super=" + new KitChild().getClass().getSuperclass().getName());
        System.out.println("args=" + args.length);
    }
}

class KitBase {
}

class KitChild extends KitBase {
}
