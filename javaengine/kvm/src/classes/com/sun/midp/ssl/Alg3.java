package com.sun.midp.ssl;

/** The ARC4 stream step over a key schedule kept in S, i and j. */
public final class Alg3 {
    private Alg3() {}

    public static native void nativetx(byte[] S, int[] i, int[] j, byte[] input, int inOff, int length,
                                       byte[] output, int outOff);
}
