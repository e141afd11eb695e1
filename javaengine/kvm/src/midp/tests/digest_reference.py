"""Second references of the digest tests: python3's hashlib for MD5 and SHA-1, and MD2 written
here from RFC 1319's reference code (the checksum step XORs: C[j] ^= S[M[j] ^ L]).

Reads lines "<algorithm> <message hex>" from a file and prints each digest in hex, one a line.
Before anything else the MD2 is checked against the RFC's seven test vectors; a mismatch
exits with status 2 and prints nothing."""
import hashlib
import sys

PI_SUBST = bytes([
    41, 46, 67, 201, 162, 216, 124, 1, 61, 54, 84, 161, 236, 240, 6, 19, 98, 167, 5, 243, 192, 199,
    115, 140, 152, 147, 43, 217, 188, 76, 130, 202, 30, 155, 87, 60, 253, 212, 224, 22, 103, 66, 111, 24,
    138, 23, 229, 18, 190, 78, 196, 214, 218, 158, 222, 73, 160, 251, 245, 142, 187, 47, 238, 122, 169, 104,
    121, 145, 21, 178, 7, 63, 148, 194, 16, 137, 11, 34, 95, 33, 128, 127, 93, 154, 90, 144, 50, 39,
    53, 62, 204, 231, 191, 247, 151, 3, 255, 25, 48, 179, 72, 165, 181, 209, 215, 94, 146, 42, 172, 86,
    170, 198, 79, 184, 56, 210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4, 241, 69, 157, 112, 89,
    100, 113, 135, 32, 134, 91, 207, 101, 230, 45, 168, 2, 27, 96, 37, 173, 174, 176, 185, 246, 28, 70,
    97, 105, 52, 64, 126, 15, 85, 71, 163, 35, 221, 81, 175, 58, 195, 92, 249, 206, 186, 197, 234, 38,
    44, 83, 13, 110, 133, 40, 132, 9, 211, 223, 205, 244, 65, 129, 77, 82, 106, 220, 55, 200, 108, 193,
    171, 250, 36, 225, 123, 8, 12, 189, 177, 74, 120, 136, 149, 139, 227, 99, 232, 109, 233, 203, 213, 254,
    59, 0, 29, 57, 242, 239, 183, 14, 102, 88, 208, 228, 166, 119, 114, 248, 235, 117, 75, 10, 49, 68,
    80, 180, 143, 237, 31, 26, 219, 153, 141, 51, 159, 17, 131, 20])

VECTORS = [
    (b"", "8350e5a3e24c153df2275c9f80692773"),
    (b"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"),
    (b"abc", "da853b0d3f88d99b30283a69e6ded6bb"),
    (b"message digest", "ab4f496bfb2a530b219ff33031fe06b0"),
    (b"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"),
    (b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd"),
    (b"1234567890" * 8, "d5976f79d83d3a0dc9806c3c66f3efd8"),
]


def md2(message):
    pad = 16 - len(message) % 16
    data = bytearray(message) + bytes([pad]) * pad
    checksum = bytearray(16)
    last = 0
    for block in range(0, len(data), 16):
        for j in range(16):
            checksum[j] ^= PI_SUBST[data[block + j] ^ last]
            last = checksum[j]
    data += checksum
    x = bytearray(48)
    for block in range(0, len(data), 16):
        for j in range(16):
            x[16 + j] = data[block + j]
            x[32 + j] = x[16 + j] ^ x[j]
        t = 0
        for r in range(18):
            for k in range(48):
                x[k] ^= PI_SUBST[t]
                t = x[k]
            t = (t + r) & 0xFF
    return bytes(x[:16]).hex()


def main():
    if any(md2(m) != want for m, want in VECTORS):
        sys.exit(2)
    with open(sys.argv[1]) as lines:
        for line in lines:
            words = line.split()
            if not words:
                continue
            message = bytes.fromhex(words[1] if len(words) > 1 else "")
            if words[0] == "MD2":
                print(md2(message))
            else:
                print(hashlib.new({"MD5": "md5", "SHA-1": "sha1"}[words[0]], message).hexdigest())


main()
