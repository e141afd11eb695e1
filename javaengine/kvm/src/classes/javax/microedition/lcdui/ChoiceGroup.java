package javax.microedition.lcdui;

/** A list of choices; a POPUP group opens the port's native list to choose one. */
public class ChoiceGroup {
    public static final int EXCLUSIVE = 1;
    public static final int MULTIPLE = 2;
    public static final int POPUP = 4;

    private final String label;
    private final int choiceType;
    private String[] strings = new String[0];
    private Image[] images = new Image[0];
    private int selected;

    public ChoiceGroup(String label, int choiceType) {
        if (choiceType != EXCLUSIVE && choiceType != MULTIPLE && choiceType != POPUP) throw new IllegalArgumentException();
        this.label = label;
        this.choiceType = choiceType;
    }

    public String getLabel() {
        return label;
    }

    public int append(String text, Image image) {
        if (text == null) throw new NullPointerException();
        int n = strings.length;
        String[] s = new String[n + 1];
        Image[] im = new Image[n + 1];
        System.arraycopy(strings, 0, s, 0, n);
        System.arraycopy(images, 0, im, 0, n);
        s[n] = text;
        im[n] = image;
        strings = s;
        images = im;
        return n;
    }

    public int size() {
        return strings.length;
    }

    public String getString(int index) {
        return strings[index];
    }

    public int getSelectedIndex() {
        return strings.length == 0 ? -1 : selected;
    }

    public void setSelectedIndex(int index, boolean on) {
        if (index < 0 || index >= strings.length) throw new IndexOutOfBoundsException();
        if (on) selected = index;
    }

    /** Opens the native list over the viewport (x, y, width, height). */
    public void openPopup(int x, int y, int width, int height, int widthHint) {
        if (choiceType != POPUP) return;
        updatePopupElements(strings, images, strings.length, selected, x, y, width, height, widthHint, false, false);
    }

    /** After the list closed: takes the choice made with select, if any. */
    public boolean takePopupChoice() {
        int chosen = getPopupSelection();
        if (chosen < 0) return false;
        selected = chosen;
        return true;
    }

    native void updatePopupElements(String[] strings, Image[] images, int count, int selected, int x, int y,
                                    int viewportWidth, int viewportHeight, int widthHint, boolean header1,
                                    boolean header2);

    native int getPopupSelection();
}
