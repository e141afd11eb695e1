import com.sun.cldc.i18n.j2me.GB2312_Reader;
import java.io.ByteArrayInputStream;
import javax.microedition.rms.RecordStore;

/** Reads back what LcduiRmsWrite stored, in a later run. */
public class LcduiRmsRead {
    public static void main(String[] args) throws Exception {
        RecordStore escape = RecordStore.openRecordStore("../escape", false);
        GB2312_Reader reader = new GB2312_Reader(new ByteArrayInputStream(escape.getRecord(1)));
        char[] chars = new char[32];
        int n = reader.read(chars, 0, chars.length);
        String text = new String(chars, 0, n);
        LcduiOut.put("escape " + text.equals("\u4f60\u597d box") + " " + escape.getNumRecords());
        escape.closeRecordStore();
        RecordStore s = RecordStore.openRecordStore("list", false);
        LcduiOut.put("list " + s.getNumRecords() + " " + new String(s.getRecord(2)) + " " + s.getNextRecordID());
        s.closeRecordStore();
        String[] names = RecordStore.listRecordStores();
        StringBuffer all = new StringBuffer("stores");
        for (int i = 0; names != null && i < names.length; i++) all.append(' ').append(names[i]);
        LcduiOut.put(all.toString());
    }
}
