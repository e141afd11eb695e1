package com.sun.cldc.kit;

/** Thrown by the kit into a run that has been told to end; it unwinds to the run's start. */
public final class StopError extends Error {
    public StopError() {
        super("run stopped", null, false, false);
    }
}
