package javax.microedition.lcdui;

/** An abstract command of a screen, shown on a soft key or in the command menu. */
public class Command {
    public static final int SCREEN = 1;
    public static final int BACK = 2;
    public static final int CANCEL = 3;
    public static final int OK = 4;
    public static final int HELP = 5;
    public static final int STOP = 6;
    public static final int EXIT = 7;
    public static final int ITEM = 8;

    private static int nextId;

    private String shortLabel;
    private String longLabel;
    private int commandType;
    private int priority;
    private int id;

    public Command(String label, int commandType, int priority) {
        this(label, null, commandType, priority);
    }

    public Command(String shortLabel, String longLabel, int commandType, int priority) {
        if (shortLabel == null) throw new NullPointerException();
        if (commandType < SCREEN || commandType > ITEM) throw new IllegalArgumentException();
        this.shortLabel = shortLabel;
        this.longLabel = longLabel;
        this.commandType = commandType;
        this.priority = priority;
        this.id = nextId++;
    }

    public String getLabel() { return shortLabel; }

    public String getLongLabel() { return longLabel; }

    public int getCommandType() { return commandType; }

    public int getPriority() { return priority; }

    int getId() { return id; }
}
