package com.sun.mmedia;

import javax.microedition.media.MediaException;

/**
 * The format and data range of a RIFF WAVE file held in memory. Only PCM of 8 or 16 bits, one
 * or two channels, is accepted; a chunk that claims more bytes than the file holds is refused.
 */
public final class WavHeader {
    public final int sampleRate;
    public final int bits;
    public final int channels;
    public final int dataOffset;
    public final int dataLength;

    private WavHeader(int sampleRate, int bits, int channels, int dataOffset, int dataLength) {
        this.sampleRate = sampleRate;
        this.bits = bits;
        this.channels = channels;
        this.dataOffset = dataOffset;
        this.dataLength = dataLength;
    }

    private static long u32(byte[] b, int at) {
        return (b[at] & 0xffL) | (b[at + 1] & 0xffL) << 8 | (b[at + 2] & 0xffL) << 16 | (b[at + 3] & 0xffL) << 24;
    }

    private static int u16(byte[] b, int at) {
        return (b[at] & 0xff) | (b[at + 1] & 0xff) << 8;
    }

    private static boolean tag(byte[] b, int at, String name) {
        for (int i = 0; i < 4; i++) {
            if (b[at + i] != name.charAt(i)) {
                return false;
            }
        }
        return true;
    }

    public static WavHeader parse(byte[] b) throws MediaException {
        if (b == null || b.length < 12 || !tag(b, 0, "RIFF") || !tag(b, 8, "WAVE")) {
            throw new MediaException("not a WAVE file");
        }
        int at = 12;
        int rate = 0, bits = 0, channels = 0;
        boolean format = false;
        while (at + 8 <= b.length) {
            long size = u32(b, at + 4);
            int body = at + 8;
            if (size > b.length - body) {
                throw new MediaException("chunk longer than the file");
            }
            if (tag(b, at, "fmt ")) {
                if (size < 16) {
                    throw new MediaException("short format chunk");
                }
                int kind = u16(b, body);
                channels = u16(b, body + 2);
                long samples = u32(b, body + 4);
                bits = u16(b, body + 14);
                if (kind != 1 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16) || samples == 0
                        || samples > 192000) {
                    throw new MediaException("unsupported WAVE format");
                }
                rate = (int) samples;
                format = true;
            } else if (tag(b, at, "data")) {
                if (!format) {
                    throw new MediaException("data before the format");
                }
                int frame = channels * bits / 8;
                int length = (int) size - (int) size % frame;
                return new WavHeader(rate, bits, channels, body, length);
            }
            at = body + (int) size + (int) (size & 1);
        }
        throw new MediaException("no data chunk");
    }
}
