package com.sun.midp.ssl;

/** The ARC4 stream cipher: the key schedule made here, the stream step by Alg3. */
public final class Cipher {
    private final byte[] s = new byte[256];
    private final int[] i = new int[1];
    private final int[] j = new int[1];
    private boolean keyed;

    private Cipher() {}

    /** "ARC4" (also "RC4"); any other name is refused. */
    public static Cipher getInstance(String algorithm) {
        if ("ARC4".equals(algorithm) || "RC4".equals(algorithm)) {
            return new Cipher();
        }
        throw new IllegalArgumentException("no such algorithm: " + algorithm);
    }

    /** Sets the key (1 to 256 bytes) and starts the key stream from its beginning. */
    public void init(byte[] key) {
        if (key == null || key.length == 0 || key.length > 256) {
            throw new IllegalArgumentException("bad key length");
        }
        for (int k = 0; k < 256; k++) {
            s[k] = (byte) k;
        }
        int jj = 0;
        for (int k = 0; k < 256; k++) {
            jj = (jj + (s[k] & 0xff) + (key[k % key.length] & 0xff)) & 0xff;
            byte t = s[k];
            s[k] = s[jj];
            s[jj] = t;
        }
        i[0] = 0;
        j[0] = 0;
        keyed = true;
    }

    /** XORs input[inOff ..] with the key stream into output[outOff ..]; length bytes. */
    public int update(byte[] input, int inOff, int length, byte[] output, int outOff) {
        if (!keyed) {
            throw new IllegalStateException("no key");
        }
        Alg3.nativetx(s, i, j, input, inOff, length, output, outOff);
        return length;
    }
}
