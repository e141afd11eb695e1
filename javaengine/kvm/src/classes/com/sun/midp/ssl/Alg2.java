package com.sun.midp.ssl;

/** RSA arithmetic: data^exponent mod modulus over big-endian unsigned byte arrays. */
public final class Alg2 {
    private Alg2() {}

    /** Writes the result to the start of result; the count of bytes written. */
    public static native int modExp(byte[] data, byte[] exponent, byte[] modulus, byte[] result);
}
