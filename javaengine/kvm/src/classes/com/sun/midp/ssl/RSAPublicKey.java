package com.sun.midp.ssl;

/** An RSA public key over big-endian unsigned byte arrays, with PKCS#1 v1.5 encryption and
 *  signature verification (the padding built and checked here, the arithmetic by Alg2). */
public final class RSAPublicKey {
    private static final byte[] MD2_PREFIX = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, (byte) 0x86, 0x48,
        (byte) 0x86, (byte) 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
    private static final byte[] MD5_PREFIX = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, (byte) 0x86, 0x48,
        (byte) 0x86, (byte) 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
    private static final byte[] SHA1_PREFIX = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02,
        0x1a, 0x05, 0x00, 0x04, 0x14};

    private final byte[] modulus;
    private final byte[] exponent;

    /** The modulus and public exponent, leading zero bytes allowed. */
    public RSAPublicKey(byte[] modulus, byte[] exponent) {
        this.modulus = stripped(modulus);
        this.exponent = stripped(exponent);
        if (this.modulus.length < 11 || this.exponent.length == 0) {
            throw new IllegalArgumentException("bad key");
        }
    }

    private static byte[] stripped(byte[] b) {
        int k = 0;
        while (k < b.length && b[k] == 0) {
            k++;
        }
        byte[] out = new byte[b.length - k];
        System.arraycopy(b, k, out, 0, out.length);
        return out;
    }

    public int getModulusLength() {
        return modulus.length;
    }

    /** data^exponent mod modulus as modulus-length bytes (leading zeros kept). */
    public byte[] modExp(byte[] data) {
        byte[] result = new byte[modulus.length];
        int n = Alg2.modExp(data, exponent, modulus, result);
        if (n < result.length) {
            System.arraycopy(result, 0, result, result.length - n, n);
            for (int k = 0; k < result.length - n; k++) {
                result[k] = 0;
            }
        }
        return result;
    }

    /** PKCS#1 v1.5 encryption (block type 2, random non-zero padding) of a message of at most
     *  modulus length - 11 bytes. */
    public byte[] encrypt(byte[] message, java.util.Random random) {
        int k = modulus.length;
        if (message.length > k - 11) {
            throw new IllegalArgumentException("message too long");
        }
        byte[] block = new byte[k];
        block[1] = 2;
        for (int p = 2; p < k - message.length - 1; p++) {
            int b;
            do {
                b = random.nextInt() & 0xff;
            } while (b == 0);
            block[p] = (byte) b;
        }
        System.arraycopy(message, 0, block, k - message.length, message.length);
        return modExp(block);
    }

    /** Whether signature is a PKCS#1 v1.5 signature (block type 1) of the digest made by
     *  "MD2", "MD5" or "SHA-1". The recovered block is compared whole, in a time that does not
     *  depend on where it differs. */
    public boolean verify(String algorithm, byte[] digest, byte[] signature) {
        byte[] prefix = "SHA-1".equals(algorithm) ? SHA1_PREFIX : "MD5".equals(algorithm) ? MD5_PREFIX
                : "MD2".equals(algorithm) ? MD2_PREFIX : null;
        int k = modulus.length;
        if (prefix == null || signature.length != k || prefix.length + digest.length + 11 > k) {
            return false;
        }
        byte[] expected = new byte[k];
        expected[1] = 1;
        int tail = prefix.length + digest.length;
        for (int p = 2; p < k - tail - 1; p++) {
            expected[p] = (byte) 0xff;
        }
        System.arraycopy(prefix, 0, expected, k - tail, prefix.length);
        System.arraycopy(digest, 0, expected, k - digest.length, digest.length);
        // A signature is a number below the modulus.
        int order = 0;
        for (int p = 0; p < k && order == 0; p++) {
            order = (signature[p] & 0xff) - (modulus[p] & 0xff);
        }
        if (order >= 0) {
            return false;
        }
        byte[] got;
        try {
            got = modExp(signature);
        } catch (RuntimeException e) {
            return false;
        }
        return MessageDigest.isEqual(expected, got);
    }
}
