package com.sun.midp.ssl;

/** SHA-1 with its whole state in the arrays below. */
public final class SHA {
    final int[] state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    final int[] num = new int[1];
    final int[] count = new int[2];
    final int[] data = new int[16];

    static native void nativeUpdate(byte[] input, int offset, int length, int[] state, int[] num,
                                    int[] count, int[] data);

    static native void nativeFinal(byte[] input, int offset, int length, byte[] output, int outOff,
                                   int[] state, int[] num, int[] count, int[] data);
}
