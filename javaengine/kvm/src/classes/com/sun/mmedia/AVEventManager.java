package com.sun.mmedia;

import java.util.Hashtable;
import java.util.Vector;

/**
 * The AV players' events: one thread of the run waits in getEvent and hands each event to the
 * player its peer names. The shutdown event (code 9) ends the thread.
 */
public final class AVEventManager implements Runnable {
    static final int PREPARED = 1;
    static final int CONNECT_FAILED = 2;
    static final int PLAY_STARTED = 3;
    static final int PLAY_FAILED = 4;
    static final int END_OF_MEDIA = 5;
    static final int SHUTDOWN = 9;

    private static final int EARLY_PEERS = 16;

    // The one manager of the run. It is kept after its thread ended (the shutdown event), so
    // that its finalizer, which deletes the event queue, never runs under a later thread.
    private static final AVEventManager current = new AVEventManager();
    private static boolean running;
    private static final Hashtable players = new Hashtable();
    // Events that came for a peer before its player was registered (the front end may answer
    // during the open), handed over at the registration.
    private static final Hashtable early = new Hashtable();

    private AVEventManager() {
    }

    /** Starts the event thread (and its queue) when none runs: before any open. */
    static void ensureStarted() {
        synchronized (players) {
            if (!running) {
                running = true;
                current.init();
                Thread thread = new Thread(current, "AVEventManager");
                thread.setDaemon(true);
                thread.start();
            }
        }
    }

    /** Listens for the player's peer, handing it the events that came already. */
    static void register(AVPlayer player, int peer) {
        Vector codes;
        synchronized (players) {
            Integer key = Integer.valueOf(peer);
            players.put(key, player);
            codes = (Vector) early.remove(key);
        }
        for (int i = 0; codes != null && i < codes.size(); i++) {
            player.handleEvent(((Integer) codes.elementAt(i)).intValue());
        }
    }

    static void unregister(int peer) {
        synchronized (players) {
            players.remove(Integer.valueOf(peer));
        }
    }

    public void run() {
        int[] event = new int[2];
        while (true) {
            if (getEvent(event) == 0) {
                continue;
            }
            if (event[1] == SHUTDOWN && event[0] == 0) {
                break;
            }
            AVPlayer player;
            synchronized (players) {
                Integer key = Integer.valueOf(event[0]);
                player = (AVPlayer) players.get(key);
                if (player == null) {
                    Vector codes = (Vector) early.get(key);
                    if (codes == null) {
                        if (early.size() >= EARLY_PEERS) {
                            early.clear();
                        }
                        codes = new Vector();
                        early.put(key, codes);
                    }
                    codes.addElement(Integer.valueOf(event[1]));
                }
            }
            if (player != null) {
                player.handleEvent(event[1]);
            }
        }
        synchronized (players) {
            running = false;
        }
    }

    private native int init();

    protected native void finalize();

    private native int getEvent(int[] event);
}
