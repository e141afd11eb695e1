package com.sun.midp.ssl;

/** MD5 with its whole state in the arrays below. */
public final class MD5 {
    final int[] state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    final int[] num = new int[1];
    final int[] count = new int[2];
    final int[] data = new int[16];

    static native void nativeUpdate(byte[] input, int offset, int length, int[] state, int[] num,
                                    int[] count, int[] data);

    static native void nativeFinal(byte[] input, int offset, int length, byte[] output, int outOff,
                                   int[] state, int[] num, int[] count, int[] data);
}
