package javax.microedition.media;

/** Plays one piece of media: UNREALIZED, REALIZED, PREFETCHED, STARTED, and CLOSED at the end. */
public interface Player extends Controllable {
    int UNREALIZED = 100;
    int REALIZED = 200;
    int PREFETCHED = 300;
    int STARTED = 400;
    int CLOSED = 0;
    long TIME_UNKNOWN = -1;

    void realize() throws MediaException;

    void prefetch() throws MediaException;

    void start() throws MediaException;

    void stop() throws MediaException;

    void deallocate();

    void close();

    /** Moves to a time in microseconds; the time reached. */
    long setMediaTime(long now) throws MediaException;

    /** Microseconds played, or TIME_UNKNOWN. */
    long getMediaTime();

    int getState();

    /** Microseconds, or TIME_UNKNOWN. */
    long getDuration();

    String getContentType();

    void setLoopCount(int count);

    void addPlayerListener(PlayerListener playerListener);

    void removePlayerListener(PlayerListener playerListener);
}
