package com.sun.cldc.i18n.j2me;

/** The generic converter's natives. The platform has no generic converter: getHandler answers
 *  -1 and the others 0; text converts through the named readers and writers. */
public class Conv {
    public static native int getHandler(String encoding);
    public static native int getMaxByteLength(int handler);
    public static native int getByteLength(int handler, byte[] b, int offset, int length);
    public static native int byteToChar(int handler, byte[] in, int inOff, int inLen, char[] out, int outOff, int outLen);
    public static native int charToByte(int handler, char[] in, int inOff, int inLen, byte[] out, int outOff, int outLen);
    public static native int sizeOfByteInUnicode(int handler, byte[] b, int offset, int length);
    public static native int sizeOfUnicodeInByte(int handler, char[] c, int offset, int length);
}
