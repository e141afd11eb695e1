import com.sun.midp.ssl.Alg2;
import com.sun.midp.ssl.Alg3;
import com.sun.midp.ssl.Cipher;
import com.sun.midp.ssl.MessageDigest;
import com.sun.midp.ssl.RSAPublicKey;
import com.sun.midp.ssl.X509Certificate;

/** The SSL algorithm classes on the machine. Each line "tag value" goes to the test, which
 *  computes its own references. Arguments: RSA modulus, exponent and signature (hex) and the
 *  signed text. */
public class SslAlgorithms {
    static int seed = 12345;

    /** The test's generator: the same sequence as the C++ side's. */
    static int next() {
        seed = seed * 1103515245 + 12345;
        return (seed >>> 16) & 0x7fff;
    }

    static byte[] randomBytes(int n) {
        byte[] b = new byte[n];
        for (int k = 0; k < n; k++) {
            b[k] = (byte) next();
        }
        return b;
    }

    static String hex(byte[] b, int n) {
        StringBuffer s = new StringBuffer();
        for (int k = 0; k < n; k++) {
            s.append("0123456789abcdef".charAt((b[k] >> 4) & 15)).append("0123456789abcdef".charAt(b[k] & 15));
        }
        return s.toString();
    }

    static byte[] unhex(String s) {
        byte[] b = new byte[s.length() / 2];
        for (int k = 0; k < b.length; k++) {
            b[k] = (byte) Integer.parseInt(s.substring(2 * k, 2 * k + 2), 16);
        }
        return b;
    }

    static byte[] ascii(String s) {
        byte[] b = new byte[s.length()];
        for (int k = 0; k < b.length; k++) {
            b[k] = (byte) s.charAt(k);
        }
        return b;
    }

    static String outcome(Runnable r) {
        try {
            r.run();
            return "ok";
        } catch (Throwable t) {
            String name = t.getClass().getName();
            return name.substring(name.lastIndexOf('.') + 1) + ":" + t.getMessage();
        }
    }

    /** Every message through one instance, split at random points with empty updates. */
    static void digests(String algorithm, String[] texts, int randomCount) {
        MessageDigest md = MessageDigest.getInstance(algorithm);
        for (int t = 0; t < texts.length + randomCount; t++) {
            byte[] m = t < texts.length ? ascii(texts[t]) : randomBytes(next() % 3000);
            int at = 0;
            while (at < m.length) {
                int n = Math.min(m.length - at, next() % 200);
                md.update(m, at, n);
                md.update(m, at, 0);
                at += n;
            }
            byte[] d = md.digest();
            LcduiOut.put(algorithm + " " + hex(d, d.length) + " " + hex(m, m.length));
        }
    }

    public static void main(String[] args) {
        StringBuffer a = new StringBuffer();
        for (int k = 0; k < 64; k++) {
            a.append('a');
        }
        String[] texts = {"", "a", "abc", "message digest", "abcdefghijklmnopqrstuvwxyz",
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
            "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            a.toString().substring(0, 55), a.toString().substring(0, 56), a.toString()};
        digests("MD5", texts, 6);
        digests("SHA-1", texts, 6);
        String[] md2Texts = new String[7];  // the published vectors
        System.arraycopy(texts, 0, md2Texts, 0, 7);
        digests("MD2", md2Texts, 4);

        // A range outside the input raises and leaves the state as it was.
        final MessageDigest md5 = MessageDigest.getInstance("MD5");
        md5.update(ascii("ab"), 0, 2);
        LcduiOut.put("md5-bad-range " + outcome(new Runnable() {
            public void run() {
                md5.update(new byte[10], 8, 5);
            }
        }));
        LcduiOut.put("md5-negative-offset " + outcome(new Runnable() {
            public void run() {
                md5.update(new byte[10], -1, 2);
            }
        }));
        md5.update(ascii("c"), 0, 1);
        LcduiOut.put("md5-after-bad " + hex(md5.digest(), 16));

        // ARC4: the key stream of key 0102030405 split across calls; i beyond 255 read mod 256.
        Cipher rc4 = Cipher.getInstance("ARC4");
        rc4.init(new byte[] {1, 2, 3, 4, 5});
        byte[] zeros = new byte[1100];
        byte[] stream = new byte[1100];
        for (int at = 0; at < stream.length;) {
            int n = Math.min(stream.length - at, next() % 300);
            rc4.update(zeros, at, n, stream, at);
            at += n;
        }
        LcduiOut.put("arc4 " + hex(stream, stream.length));
        byte[] s = new byte[256];
        for (int k = 0; k < 256; k++) {
            s[k] = (byte) (255 - k);
        }
        byte[] s2 = new byte[256];
        System.arraycopy(s, 0, s2, 0, 256);
        byte[] out1 = new byte[8], out2 = new byte[8];
        Alg3.nativetx(s, new int[] {300}, new int[] {7}, new byte[8], 0, 8, out1, 0);
        Alg3.nativetx(s2, new int[] {44}, new int[] {7}, new byte[8], 0, 8, out2, 0);
        LcduiOut.put("arc4-wrap " + hex(out1, 8) + " " + hex(out2, 8));

        // Modular exponentiation on random operands (the test recomputes them).
        for (int t = 0; t < 4; t++) {
            byte[] base = randomBytes(1 + next() % 130);
            byte[] exp = randomBytes(1 + next() % 130);
            byte[] mod = randomBytes(1 + next() % 130);
            mod[mod.length - 1] |= 1;
            byte[] result = new byte[mod.length];
            int n = Alg2.modExp(base, exp, mod, result);
            LcduiOut.put("modexp " + hex(base, base.length) + " " + hex(exp, exp.length) + " " + hex(mod, mod.length)
                    + " " + hex(result, n));
        }
        final byte[] big = new byte[4096], edge = new byte[4095];
        big[0] = 3;
        edge[4094] = 3;
        final byte[] odd = {(byte) 0x91};
        LcduiOut.put("modexp-4096 " + outcome(new Runnable() {
            public void run() {
                Alg2.modExp(big, odd, odd, new byte[1]);
            }
        }));
        LcduiOut.put("modexp-4095 " + outcome(new Runnable() {
            public void run() {
                Alg2.modExp(edge, odd, odd, new byte[1]);
            }
        }));
        LcduiOut.put("modexp-even " + outcome(new Runnable() {
            public void run() {
                Alg2.modExp(odd, odd, new byte[] {8}, new byte[1]);
            }
        }));

        // RSA: the signature the test made, and the same with one bit changed.
        RSAPublicKey key = new RSAPublicKey(unhex(args[0]), unhex(args[1]));
        byte[] signature = unhex(args[2]);
        MessageDigest sha = MessageDigest.getInstance("SHA-1");
        sha.update(ascii(args[3]));
        byte[] digest = sha.digest();
        LcduiOut.put("rsa-verify " + key.verify("SHA-1", digest, signature));
        signature[signature.length / 2] ^= 4;
        LcduiOut.put("rsa-verify-changed " + key.verify("SHA-1", digest, signature));
        digest[0] ^= 1;
        signature[signature.length / 2] ^= 4;
        LcduiOut.put("rsa-verify-other-digest " + key.verify("SHA-1", digest, signature));
        LcduiOut.put("rsa-encrypt " + hex(key.encrypt(ascii("hello"), new java.util.Random(1)), key.getModulusLength()));

        long now = System.currentTimeMillis(), day = 86400000L;
        LcduiOut.put("validity " + new X509Certificate(now - day, now + day).checkValidity() + " "
                + new X509Certificate(now + day, now + 2 * day).checkValidity() + " "
                + new X509Certificate(now - 2 * day, now - day).checkValidity() + " "
                + new X509Certificate(Long.MIN_VALUE, Long.MAX_VALUE).checkValidity());
    }
}
