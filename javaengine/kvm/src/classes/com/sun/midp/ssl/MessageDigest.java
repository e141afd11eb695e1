package com.sun.midp.ssl;

/** A message digest: MD2, MD5 or SHA-1, its state kept in the algorithm's arrays. */
public final class MessageDigest {
    private static final int MD2_KIND = 1, MD5_KIND = 2, SHA_KIND = 3;

    private final int kind;
    private MD2 md2;
    private MD5 md5;
    private SHA sha;

    private MessageDigest(int kind) {
        this.kind = kind;
        reset();
    }

    /** "MD2", "MD5" or "SHA-1" (also "SHA" and "SHA1"); any other name is refused. */
    public static MessageDigest getInstance(String algorithm) {
        if ("MD2".equals(algorithm)) {
            return new MessageDigest(MD2_KIND);
        }
        if ("MD5".equals(algorithm)) {
            return new MessageDigest(MD5_KIND);
        }
        if ("SHA-1".equals(algorithm) || "SHA".equals(algorithm) || "SHA1".equals(algorithm)) {
            return new MessageDigest(SHA_KIND);
        }
        throw new IllegalArgumentException("no such algorithm: " + algorithm);
    }

    public String getAlgorithm() {
        return kind == MD2_KIND ? "MD2" : kind == MD5_KIND ? "MD5" : "SHA-1";
    }

    public int getDigestLength() {
        return kind == SHA_KIND ? 20 : 16;
    }

    /** Back to the state before any input. */
    public void reset() {
        md2 = kind == MD2_KIND ? new MD2() : null;
        md5 = kind == MD5_KIND ? new MD5() : null;
        sha = kind == SHA_KIND ? new SHA() : null;
    }

    /** Adds input[offset .. offset + length - 1]; a range outside the array raises
     *  ArrayIndexOutOfBoundsException and leaves the state as it was. */
    public void update(byte[] input, int offset, int length) {
        if (kind == MD2_KIND) {
            MD2.nativeUpdate(input, offset, length, md2.state, md2.count, md2.checksum, md2.buffer);
        } else if (kind == MD5_KIND) {
            MD5.nativeUpdate(input, offset, length, md5.state, md5.num, md5.count, md5.data);
        } else {
            SHA.nativeUpdate(input, offset, length, sha.state, sha.num, sha.count, sha.data);
        }
    }

    public void update(byte[] input) {
        update(input, 0, input.length);
    }

    /** Writes the digest at output[offset] and starts again; the digest's length. */
    public int digest(byte[] output, int offset, int length) {
        int n = getDigestLength();
        if (length < n) {
            throw new IllegalArgumentException("output too short");
        }
        byte[] none = new byte[0];
        if (kind == MD2_KIND) {
            MD2.nativeFinal(none, 0, 0, output, offset, md2.state, md2.count, md2.checksum, md2.buffer);
        } else if (kind == MD5_KIND) {
            MD5.nativeFinal(none, 0, 0, output, offset, md5.state, md5.num, md5.count, md5.data);
        } else {
            SHA.nativeFinal(none, 0, 0, output, offset, sha.state, sha.num, sha.count, sha.data);
        }
        return n;
    }

    public byte[] digest() {
        byte[] out = new byte[getDigestLength()];
        digest(out, 0, out.length);
        return out;
    }

    /** Whether two byte arrays are equal, in a time that depends only on their lengths (a
     *  digest or padded block compared with one an attacker sent). */
    public static boolean isEqual(byte[] a, byte[] b) {
        if (a == null || b == null || a.length != b.length) {
            return false;
        }
        int diff = 0;
        for (int i = 0; i < a.length; i++) {
            diff |= a[i] ^ b[i];
        }
        return diff == 0;
    }
}
