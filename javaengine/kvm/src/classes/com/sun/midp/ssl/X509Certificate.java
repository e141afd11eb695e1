package com.sun.midp.ssl;

/** A certificate's validity period, in milliseconds since the epoch. */
public final class X509Certificate {
    public static final int VALID = 1;
    public static final int NOT_YET_VALID = 2;
    public static final int EXPIRED = 3;

    private final long notBefore;
    private final long notAfter;

    public X509Certificate(long notBefore, long notAfter) {
        this.notBefore = notBefore;
        this.notAfter = notAfter;
    }

    /** VALID, NOT_YET_VALID or EXPIRED against the engine clock; both ends count as valid. */
    public int checkValidity() {
        return nativeCheckValidity(notBefore, notAfter);
    }

    native int nativeCheckValidity(long notBefore, long notAfter);

    native int getUTCTimePrepareState();
}
