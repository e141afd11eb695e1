import com.sun.cldc.i18n.j2me.GB2312_Writer;
import java.io.ByteArrayOutputStream;
import javax.microedition.rms.RecordEnumeration;
import javax.microedition.rms.RecordStore;
import javax.microedition.rms.RecordStoreNotFoundException;

/** Fills the stores the reader run finds again. */
public class LcduiRmsWrite {
    public static void main(String[] args) throws Exception {
        try {
            RecordStore.openRecordStore("none", false);
            LcduiOut.put("missing opened");
        } catch (RecordStoreNotFoundException e) {
            LcduiOut.put("missing refused");
        }
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        GB2312_Writer writer = new GB2312_Writer(bytes);
        writer.write("\u4f60\u597d box");
        writer.flush();
        RecordStore escape = RecordStore.openRecordStore("../escape", true);
        byte[] text = bytes.toByteArray();
        int id = escape.addRecord(text, 0, text.length);
        escape.closeRecordStore();

        RecordStore s = RecordStore.openRecordStore("list", true);
        int a = s.addRecord(new byte[] {'a'}, 0, 1);
        int b = s.addRecord(new byte[] {'b', 'b'}, 0, 2);
        int c = s.addRecord(new byte[] {'c'}, 0, 1);
        s.setRecord(b, new byte[] {'B'}, 0, 1);
        s.deleteRecord(a);
        StringBuffer walk = new StringBuffer();
        RecordEnumeration e = s.enumerateRecords(null, null, false);
        while (e.hasNextElement()) walk.append(' ').append(new String(e.nextRecord()));
        LcduiOut.put("ids " + id + " " + a + " " + b + " " + c + " " + s.getNumRecords() + walk);
        s.closeRecordStore();
    }
}
