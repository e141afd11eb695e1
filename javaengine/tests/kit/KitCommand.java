import com.sun.cldc.io.ResourceInputStream;
import com.sun.midp.io.SystemOutputStream;
import com.sun.midp.main.CommandState;
import com.sun.midp.main.Configuration;
import com.sun.midp.main.Main;
import com.sun.midp.midlet.MIDletState;

/** The launch state round trip, a platform request and the natives' refusals of bad input. */
public class KitCommand {
    public static void main(String[] args) {
        CommandState state = new CommandState();
        Main.restoreCommandState(state);
        System.out.println("restored next=" + state.nextCommand + " class=" + state.midletClassName
                + " name=" + state.midletName);
        state.status = 5;
        state.runOnce = true;
        state.nextCommand = 9;
        Main.saveCommandState(state);
        System.out.println("request=" + MIDletState.platformRequest("http://example.test/page")
                + " empty=" + MIDletState.platformRequest(""));
        try {
            new SystemOutputStream().write(new byte[4], 2, 5);
            System.out.println("write0=written");
        } catch (ArrayIndexOutOfBoundsException e) {
            System.out.println("write0=ArrayIndexOutOfBoundsException");
        }
        try {
            Configuration.getProperty(null);
            System.out.println("getProperty0=read");
        } catch (NullPointerException e) {
            System.out.println("getProperty0=NullPointerException");
        }
        try {
            new ResourceInputStream(null);
            System.out.println("open=opened");
        } catch (java.io.IOException e) {
            System.out.println("open=IOException");
        }
    }
}
