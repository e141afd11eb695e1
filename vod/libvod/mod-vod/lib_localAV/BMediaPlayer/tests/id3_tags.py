#!/usr/bin/env python3
"""ID3v2 tags of the tag-walk tests, written and read back with mutagen.

  id3_tags.py write OUT AUDIO CASE   OUT = a tag of CASE (utf16, gb, two) in front of AUDIO
  id3_tags.py read FILE              the texts mutagen reads, one "ID=hex" line each, the hex
                                     being the text in GBK (the box's charset)
"""
import sys

from mutagen.id3 import ID3, TALB, TCOM, TCON, TEXT, TIT2, TPE1, TRCK

TEXT_IDS = ("TIT2", "TPE1", "TALB", "TEXT", "TCOM", "TCON")


def write(out, audio, case):
    with open(audio, "rb") as f:
        body = f.read()
    with open(out, "wb") as f:
        f.write(body)
    tags = ID3()
    if case == "utf16":
        # Encoding 1 is UTF-16 with a byte-order mark; mutagen writes FF FE (little-endian).
        for frame, text in ((TIT2, "中文歌曲"), (TPE1, "歌手 Singer"), (TALB, "专辑"),
                            (TEXT, "作词"), (TCOM, "作曲"), (TCON, "流行")):
            tags.add(frame(encoding=1, text=text))
        tags.add(TRCK(encoding=0, text="7/12"))
        tags.save(out, v2_version=3, padding=lambda info: 1024)
    elif case == "gb":
        # GBK bytes stored as they are, under the Latin-1 encoding byte.
        tags.add(TIT2(encoding=0, text="北京欢迎你".encode("gbk").decode("latin-1")))
        tags.add(TPE1(encoding=0, text="Plain ASCII"))
        tags.save(out, v2_version=4, padding=lambda info: 300)
    elif case == "two":
        # A v2.4 tag, then a second v2.3 tag of its own in front of the audio.
        tags.add(TIT2(encoding=3, text="第一"))
        tags.save(out, v2_version=4, padding=lambda info: 0)
        with open(out, "rb") as f:
            first = f.read()
        first_len = 10 + sync_safe(first[6:10])
        second = ID3()
        second.add(TALB(encoding=3, text="第二 album"))
        second.save(out + ".second", v2_version=3, padding=lambda info: 64)
        with open(out + ".second", "rb") as f:
            tag2 = f.read()
        with open(out, "wb") as f:
            f.write(first[:first_len] + tag2[: 10 + sync_safe(tag2[6:10])] + body)
    else:
        raise SystemExit("unknown case " + case)


def sync_safe(b):
    return (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]


def read(path):
    # Every tag in front of the audio, as mutagen reads each one.
    with open(path, "rb") as f:
        data = f.read()
    texts = {}
    offset = 0
    while data[offset:offset + 3] == b"ID3":
        size = 10 + sync_safe(data[offset + 6:offset + 10])
        with open(path + ".one", "wb") as f:
            f.write(data[offset:offset + size])
        for key in TEXT_IDS:
            tags = ID3(path + ".one")
            if key in tags:
                raw = str(tags[key].text[0])
                if tags[key].encoding == 0:
                    texts[key] = raw.encode("latin-1")
                else:
                    texts[key] = raw.encode("gbk")
        offset += size
    for key in TEXT_IDS:
        if key in texts:
            print(key + "=" + texts[key].hex())


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        read(sys.argv[2])
