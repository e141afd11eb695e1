package com.sun.midp.ssl;

/** MD2 with its whole state in the arrays below. */
public final class MD2 {
    final int[] state = new int[16];
    final int[] count = new int[1];
    final int[] checksum = new int[16];
    final byte[] buffer = new byte[16];

    static native void nativeUpdate(byte[] input, int offset, int length, int[] state, int[] count,
                                    int[] checksum, byte[] buffer);

    static native void nativeFinal(byte[] input, int offset, int length, byte[] output, int outOff,
                                   int[] state, int[] count, int[] checksum, byte[] buffer);
}
