// The MIDI player over songs written by the MIDI writer and the patch archive packed from the
// freepats set: the probe's bounds, total times, the A4 note's pitch, whole-second seeks and
// block times, the format header on platform 256, the song's end, onsets against an
// independent synthesiser; and the patch archive's name hash, lookups and refusals.
#include "audio_check_run.h"
#include "local_midi_player.h"
#include "mpeg2ts_test_env.h"

#include <cmath>

namespace {

using namespace mpeg2tstest;
using nlohmann::json;

// This is 2,097,152 - 16,384 = 2,080,768 bytes. It sizes the work_ buffer and is also the length
// passed to create, so the two agree.
constexpr uint32_t kWork = 2u * 1024u * 1024u - 16384u;

// Drive F (where the box keeps the patch archive) is the folder drive_f under the file root,
// drive C as in the slot tests.
const char *drives(int letter) {
  // Both cases of the letter must match, since a test below opens an archive as
  // "f:/midi/none.cfg". Other letters fall through to the slot tests' mapping.
  if (letter == 'F' || letter == 'f') return "/drive_f/";
  return slottest::driveC(letter);
}

// Fixture that gives each test a file root with a patch archive installed. Its players share the
// one work_ buffer, so a test that plays several songs destroys each player before it creates the
// next.
class MidiTest : public slottest::SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    storage_setLogic2Path(drives);
    // The directory has to exist before installArchive, because neither a hard link nor a copy
    // creates missing parents.
    fs::create_directories(dir_ / "drive_f" / "midi");
    installArchive(BMEDIA_MIDI_ARCHIVE);
  }
  void TearDown() override {
    // Players go first, while the slots they read from are still open and the patch archive is
    // still loaded. This also cleans up after a test that stopped at a failed ASSERT.
    for (void *p : players_) local_midi_player_destroy(p);
    slottest::closeAllSlots();
    midi_cfgs_exit();
    SlotTest::TearDown();
  }
  void installArchive(const fs::path &archive) {
    const fs::path at = dir_ / "drive_f" / "midi" / "midi.cfg";
    // Linking and copying both fail on an existing target, so an earlier archive is removed first.
    // Removing a name that does not exist is no error, which covers the first install.
    fs::remove(at);
    // The storage layer follows no link out of its root: a link, else a copy.
    std::error_code linked;
    // The error_code form reports failure without throwing, for example when the archive lies on
    // another file system, and the copy then takes over.
    fs::create_hard_link(archive, at, linked);
    if (linked) fs::copy_file(archive, at);
  }
  // Writes a song with the MIDI writer under /media; its path under the file root.
  std::string song(const std::string &name, const std::string &args) {
    fs::create_directories(dir_ / "media");
    int status = 0;
    // The arguments go to the shell unquoted so that they split into separate options; only the
    // output path is quoted. Standard error is merged into the log, which is printed if the writer
    // fails.
    const std::string log = runCommand(std::string(HTTP_ACCESS_PYTHON) + " " + BMEDIA_MIDI_WRITER + " " + args + " -o " +
                                           shellQuote((dir_ / "media" / name).string()) + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << log;
    return "file:///media/" + name;
  }
  // EXPECT is used because ASSERT cannot return from a function with a result. A bad handle is
  // therefore still returned, and the caller goes on with it.
  int open(const std::string &url) {
    const int h = local_player_file_open(url.c_str(), "rb");
    EXPECT_GE(h, LOCAL_FILE_FIRST_HANDLE) << url;
    return h;
  }
  // The player takes its slot as a pointer, but the value is the integer handle itself and must
  // not be dereferenced.
  static void *slot(int h) { return reinterpret_cast<void *>(static_cast<intptr_t>(h)); }
  int probe(int h) { return local_midi_player_probe(slot(h), probe_.data(), 1024); }
  void *create(int h) {
    void *p = local_midi_player_create(slot(h), work_.data(), kWork, 0);
    // Only live players are recorded, so a refused create leaves nothing for TearDown to destroy.
    if (p) players_.push_back(p);
    return p;
  }
  void destroy(void *p) {
    // The player is taken off the list before it is destroyed, or TearDown would destroy it a
    // second time.
    std::erase(players_, p);
    local_midi_player_destroy(p);
  }
  static LocalAvInfo info(void *p) {
    LocalAvInfo i{};
    EXPECT_EQ(local_midi_player_getinfo(p, &i), 0);
    return i;
  }
  // The times hold one entry per block, format headers included, while pcm holds sound alone. On
  // platform 256 the two therefore do not pair up index by index.
  struct Played {
    std::string pcm;
    std::vector<uint32_t> times;
  };
  // Blocks until the end (or `limit` bytes of PCM).
  static Played drain(void *p, size_t limit = SIZE_MAX) {
    Played out;
    // The limit is tested before a block is fetched, so the result can exceed it by part of a
    // block, and no block is taken and then dropped.
    for (LocalMediaBlock *b; out.pcm.size() < limit && (b = local_midi_player_block_getdata(p));) {
      out.times.push_back(b->time);
      // The time 0xFFFFFFFF marks a format header, whose bytes would be measured as sound if they
      // were appended.
      if (b->time != 0xFFFFFFFFu) out.pcm.append(reinterpret_cast<const char *>(b->data), b->length);
    }
    return out;
  }
  json check(const std::string &pcm, const std::string &args) {
    const fs::path raw = dir_ / "check.raw";
    // Each call overwrites the same raw file. That is fine because the result is already parsed
    // when the call returns.
    writeFile(raw, pcm);
    return runAudioCheck(raw.string(), "--rate 32000 " + args);
  }
  std::vector<uint8_t> work_ = std::vector<uint8_t>(kWork);
  std::vector<uint8_t> probe_ = std::vector<uint8_t>(1024);
  std::vector<void *> players_;
};

TEST_F(MidiTest, TheNameHashIsTheArchivesHash) {
  EXPECT_EQ(midi_name_hash("", 0), 0x12A3FE2Du);
  EXPECT_EQ(midi_name_hash("a", 1), 0x73A5A9F1u);
  EXPECT_EQ(midi_name_hash("abc", 3), 0x3AD7ECC9u);
  // A null name hashes like the empty one, whatever length is passed with it.
  EXPECT_EQ(midi_name_hash(nullptr, 5), 0x12A3FE2Du);
}

TEST_F(MidiTest, TheArchiveServesItsEntriesAndRefusesABrokenHeader) {
  // A hand-made archive of two entries.
  auto be = [](uint32_t v) {
    // Numbers are stored high byte first: 4096 is 0x00001000 and becomes the bytes 00 00 10 00.
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // The layout is a count, then a hash and a start offset per entry, zero padding up to 4,096,
  // then the data. No lengths are stored: with starts 4096 and 4101 the first entry is the five
  // bytes "hello", and the second runs to the file's end at 4106.
  auto archive = [&](uint32_t count, uint32_t secondStart, const std::string &tail) {
    std::string head = be(count) + be(midi_name_hash("timidity.cfg", 12)) + be(4096) +
                       be(midi_name_hash("Tone/a.pat", 10)) + be(secondStart);
    head.resize(4096, '\0');
    return head + tail;
  };
  const fs::path made = dir_ / "made.cfg";
  writeFile(made, archive(2, 4096 + 5, "hellopatch"));
  installArchive(made);
  ASSERT_EQ(midi_cfgs_init(LOCAL_MIDI_ARCHIVE_PATH), 0);
  // The third spelling has a backslash, yet it must find the entry whose hash was made from the
  // forward slash.
  for (const char *name : {"timidity.cfg", "Tone/a.pat", "Tone\\a.pat"}) {
    MidiResFile *f = midi_open_file(name, 0, 0);
    ASSERT_NE(f, nullptr) << name;
    char buffer[32] = {};
    const int n = midi_res_read(f, buffer, sizeof buffer);
    // A negative result is raised to 0 before the cast, which would otherwise turn it into a huge
    // length. The buffer is larger than an entry, so reading exactly five bytes shows that the
    // read stops at the entry's end.
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max(n, 0))), std::string(name)[0] == 't' ? "hello" : "patch");
    EXPECT_EQ(midi_res_read(f, buffer, sizeof buffer), 0);
    midi_res_close(f);
  }
  EXPECT_EQ(midi_open_file("missing.pat", 0, 0), nullptr);
  EXPECT_EQ(midi_open_file("", 0, 0), nullptr);
  EXPECT_EQ(midi_open_file(nullptr, 0, 0), nullptr);
  // A directory of the path list is tried before the name's failure is final.
  midi_add_path("Tone");
  // The bare name is not in the archive; it is found as "Tone/a.pat" through the added directory.
  MidiResFile *viaPath = midi_open_file("a.pat", 0, 0);
  EXPECT_NE(viaPath, nullptr);
  midi_res_close(viaPath);
  midi_clear_paths();

  // The rows vary the good archive's count or second offset, or cut the header short. Offset 4000
  // lies before the first entry's 4096, and 4146 lies past the file's end at 4106.
  struct Broken {
    const char *why;
    std::string bytes;
  } broken[] = {
      {"501 entries", archive(501, 4096 + 5, "hellopatch")},
      {"no entries", archive(0, 4096 + 5, "hellopatch")},
      {"short header", std::string(100, '\0')},
      {"offsets falling", archive(2, 4000, "hellopatch")},
      {"offset past the end", archive(2, 4096 + 50, "hellopatch")},
  };
  for (const Broken &b : broken) {
    writeFile(made, b.bytes);
    EXPECT_EQ(midi_cfgs_init(LOCAL_MIDI_ARCHIVE_PATH), -1) << b.why;
    // The good archive was loaded earlier, so this also shows that a failed init leaves none of
    // its entries reachable.
    EXPECT_EQ(midi_try_open("timidity.cfg"), nullptr) << b.why;
  }
  EXPECT_EQ(midi_cfgs_init("f:/midi/none.cfg"), -1);
}

TEST_F(MidiTest, TheProbeChecksTheHeaderAndTheFirstTrackAgainstTheFile) {
  // The byte strings carry explicit lengths because they contain zeros. The good file is 14 bytes
  // of header, 8 of track header and 4 of track data, 26 in all; "long.mid" claims 256 bytes of
  // track in the same space.
  struct Case {
    const char *name;
    std::string bytes;
    int result;
  } cases[] = {
      {"short.mid", std::string("MThd\0\0\0\6\0\0\0\1\1\xe0MTrk\0\0\0\4\0\xff\x2f\0", 26), 0},
      {"far.mid", std::string("MThd\0\0\4\0", 8) + std::string(2000, '\0'), -1},  // header length past 1,024
      {"long.mid", std::string("MThd\0\0\0\6\0\0\0\1\1\xe0MTrk\0\0\1\0\0\xff\x2f\0", 26), -1},  // track past the file
      {"riff.mid", std::string("RIFF\0\0\0\6\0\0\0\1\1\xe0MTrk\0\0\0\4\0\xff\x2f\0", 26), -1},
      {"empty.mid", std::string(), -1},
  };
  for (const Case &c : cases) {
    put(std::string("/media/") + c.name, c.bytes);
    const int h = open(std::string("file:///media/") + c.name);
    EXPECT_EQ(probe(h), c.result) << c.name;
    local_player_file_close(h);
  }
}

TEST_F(MidiTest, AnA4NotePlaysAt440HzInBothFormats) {
  for (int format : {0, 1}) {
    SCOPED_TRACE(format);
    const std::string url = song("a4_" + std::to_string(format) + ".mid",
                                 "--format " + std::to_string(format) + " --note 69:0:2000 --end-ms 4000");
    const int h = open(url);
    ASSERT_EQ(probe(h), 0);
    void *p = create(h);
    ASSERT_NE(p, nullptr) << libsdktest::LogCapture::all();
    const LocalAvInfo i = info(p);
    EXPECT_EQ(i.duration, 6000u) << "4 s of song, plus 2";
    EXPECT_EQ(i.audio[0].sample_rate, LOCAL_MIDI_RATE);
    EXPECT_EQ(i.audio[0].channels, 2);
    EXPECT_EQ(i.audio_type, LOCAL_AUDIO_STREAM_PCM);
    local_midi_player_reset(p);
    const Played played = drain(p);
    ASSERT_FALSE(played.times.empty());
    EXPECT_EQ(played.times[0], 0u) << "PCM at once off platform 256";
    // The sound stops with the song at 4 s, within a tenth of a second, although the reported
    // duration is 6 s.
    EXPECT_NEAR(static_cast<double>(played.pcm.size()), 4.0 * LOCAL_MIDI_BYTE_RATE, LOCAL_MIDI_BYTE_RATE * 0.1);
    const json r = check(played.pcm, "--start 0.2 --end 1.2 --window 1 --peaks 6");
    ASSERT_FALSE(r["windows"].empty()) << r.dump();
    // The lowest strong partial is the fundamental.
    double lowest = 1e9;
    // The first peak is taken as the strongest, so this relies on the check listing peaks by
    // level. Each peak is a frequency followed by its level in dB.
    const double strongest = r["windows"][0]["peaks"][0][1].get<double>();
    for (const auto &peak : r["windows"][0]["peaks"])
      if (peak[1].get<double>() > strongest - 20) lowest = std::min(lowest, peak[0].get<double>());
    // The neighbouring semitones lie near 415 and 466 Hz, so a tolerance of 3 Hz cannot accept a
    // wrong key.
    EXPECT_NEAR(lowest, 440.0, 3.0) << r.dump();
    // After the note, silence.
    const json tail = check(played.pcm, "--start 3.0 --end 3.9 --window 0.9");
    // The note is released at 2 s, which leaves its tail a full second to fade before the measured
    // window.
    EXPECT_LT(tail["rms_db"].get<double>(), -60.0) << tail.dump();
    destroy(p);
    local_player_file_close(h);
  }
}

TEST_F(MidiTest, ALongSongsTimeSeeksAndEnd) {
  std::string notes;
  // This makes 190 notes, one every 500 ms and each 400 ms long, cycling through keys 60 to 71.
  for (int t = 0; t < 95000; t += 500) notes += " --note " + std::to_string(60 + (t / 500) % 12) + ":" + std::to_string(t) + ":400";
  const int h = open(song("long.mid", "--format 1" + notes + " --end-ms 95000"));
  ASSERT_EQ(probe(h), 0);
  void *p = create(h);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(info(p).duration, 97000u);
  EXPECT_EQ(local_midi_player_seekto(p, 61900), 0);
  LocalMediaBlock *b = local_midi_player_block_getdata(p);
  ASSERT_NE(b, nullptr);
  // A seek drops to the whole second below: 61,900 ms becomes 61,000.
  EXPECT_EQ(b->time, 61000u);
  EXPECT_GT(b->length, 0u);
  // Blocks run on from there, timed by the bytes handed out.
  uint32_t expected = 61000u + static_cast<uint32_t>(uint64_t(b->length) * 1000 / LOCAL_MIDI_BYTE_RATE);
  b = local_midi_player_block_getdata(p);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, expected);
  // The end: null, again after a reset (the song stays at its end), data after a seek.
  EXPECT_EQ(local_midi_player_seekto(p, 94000), 0);
  const Played rest = drain(p);
  EXPECT_FALSE(rest.pcm.empty());
  EXPECT_EQ(local_midi_player_block_getdata(p), nullptr);
  EXPECT_EQ(local_midi_player_reset(p), 0);
  EXPECT_EQ(local_midi_player_block_getdata(p), nullptr);
  EXPECT_EQ(local_midi_player_seekto(p, 10000), 0);
  b = local_midi_player_block_getdata(p);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, 10000u);
  EXPECT_EQ(local_midi_player_setspeed(p, 2), -1);
  EXPECT_EQ(local_midi_player_net_seekto(p, 0, 0), -1);
  EXPECT_EQ(local_midi_player_iframe_getnext(p, 0), nullptr);
  EXPECT_EQ(local_midi_player_getinfo(p, nullptr), -1);
}

TEST_F(MidiTest, CreateRefusesDamagedAndEmptySongsAndAMissingArchive) {
  // The first song's track claims 100,000 bytes more than were written; the second has no notes
  // and ends at 0 ms.
  struct Case {
    const char *name;
    std::string args;
  } cases[] = {
      {"damaged.mid", "--format 0 --note 69:0:500 --track-length-extra 100000"},
      {"nothing.mid", "--format 0 --end-ms 0"},
  };
  for (const Case &c : cases) {
    const int h = open(song(c.name, c.args));
    EXPECT_EQ(create(h), nullptr) << c.name;
    local_player_file_close(h);
  }
  const int h = open(song("fine.mid", "--format 0 --note 69:0:500"));
  // The song itself is good, so the refusal that follows comes from the absent archive.
  fs::remove(dir_ / "drive_f" / "midi" / "midi.cfg");
  EXPECT_EQ(create(h), nullptr);
  EXPECT_EQ(local_midi_player_create(slot(h), work_.data(), 1000, 0), nullptr);
}

TEST_F(MidiTest, AMissingPatchLeavesItsInstrumentSilentAndTheSongPlays) {
  // An archive whose configuration names a patch it does not hold (program 0), beside one it
  // holds (program 1).
  const fs::path cfg = dir_ / "partial.cfg";
  writeFile(cfg, "dir /usr/share/midi/freepats\nbank 0\n 0 Tone_000/missing_piano.pat\n 1 Tone_000/000_Acoustic_Grand_Piano.pat\n");
  const fs::path archive = dir_ / "partial.pak";
  int status = 0;
  runCommand(std::string(HTTP_ACCESS_PYTHON) + " " + BMEDIA_MIDI_BUNDLE + " --cfg " + shellQuote(cfg.string()) + " -o " +
                 shellQuote(archive.string()) + " 2>&1",
             &status);
  ASSERT_EQ(status, 0);
  installArchive(archive);
  for (int program : {0, 1}) {
    const int h = open(song("p" + std::to_string(program) + ".mid",
                            "--format 0 --program " + std::to_string(program) + " --note 69:0:1000 --end-ms 1500"));
    void *p = create(h);
    ASSERT_NE(p, nullptr) << program;
    const Played played = drain(p);
    // The silent instrument must still yield more than a second of PCM, so a missing patch mutes
    // the note without shortening the song.
    EXPECT_GT(played.pcm.size(), static_cast<size_t>(LOCAL_MIDI_BYTE_RATE)) << program;
    const json r = check(played.pcm, "--start 0.1 --end 0.9 --window 0.8");
    if (program == 0)
      EXPECT_LT(r["rms_db"].get<double>(), -60.0) << r.dump();
    else
      EXPECT_GT(r["rms_db"].get<double>(), -40.0) << r.dump();
    destroy(p);
    local_player_file_close(h);
  }
}

TEST_F(MidiTest, NoteOnsetsMatchAnIndependentSynthesiser) {
  std::string notes;
  // Notes of 300 ms start 1,500 ms apart, leaving 1.2 s between them. That is well over the 0.2 s
  // gap given to the check, so each note should count as one onset.
  for (int t : {0, 1500, 3000, 4500}) notes += " --note 69:" + std::to_string(t) + ":300";
  const std::string url = song("onsets.mid", "--format 1" + notes + " --end-ms 6000");
  const int h = open(url);
  void *p = create(h);
  ASSERT_NE(p, nullptr);
  local_midi_player_reset(p);
  const json ours = check(drain(p).pcm, "--window 0.1 --threshold -40 --gap 0.2");
  const fs::path wav = dir_ / "timidity.wav";
  int status = 0;
  runCommand("timidity -c /etc/timidity/freepats.cfg -Ow -s 32000 -o " + shellQuote(wav.string()) + " " +
                 shellQuote((dir_ / "media" / "onsets.mid").string()) + " > /dev/null 2>&1",
             &status);
  ASSERT_EQ(status, 0);
  // The WAV is turned into raw 16-bit stereo at 32,000 Hz so that both renderings go through the
  // same check with the same settings.
  const std::string theirs = runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -i " + shellQuote(wav.string()) +
                                            " -f s16le -ac 2 -ar 32000 -",
                                        &status);
  const json other = check(theirs, "--window 0.1 --threshold -40 --gap 0.2");
  // Both counts are asserted first, since the loop below indexes four onsets in each list.
  ASSERT_EQ(ours["onsets"].size(), 4u) << ours.dump();
  ASSERT_EQ(other["onsets"].size(), 4u) << other.dump();
  for (size_t i = 0; i < 4; ++i)
    EXPECT_NEAR(ours["onsets"][i].get<double>(), other["onsets"][i].get<double>(), 0.020) << i;
}

class MidiOn256 : public MidiTest {
 protected:
  // This setting puts the player on platform 256, where sound is preceded by a format header
  // block.
  std::string config() const override { return "system-info-soc-type = BCM7405\n"; }
};

TEST_F(MidiOn256, TheFormatHeaderComesFirstAfterResetAndEverySeek) {
  const int h = open(song("a4.mid", "--format 0 --note 69:0:2000 --end-ms 4000"));
  void *p = create(h);
  ASSERT_NE(p, nullptr);
  // Step 0 resets, and steps 1 and 2 seek to 1,000 and 2,000 ms. The header takes up no song time,
  // so the sound block after it carries exactly step * 1000.
  for (int step = 0; step < 3; ++step) {
    if (step == 0) local_midi_player_reset(p);
    else local_midi_player_seekto(p, step * 1000);
    LocalMediaBlock *head = local_midi_player_block_getdata(p);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->time, 0xFFFFFFFFu) << step;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(head->data), 4), "RIFF");
    LocalMediaBlock *sound = local_midi_player_block_getdata(p);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->time, static_cast<uint32_t>(step * 1000)) << step;
  }
}

}  // namespace
