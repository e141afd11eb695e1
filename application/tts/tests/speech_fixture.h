// Speech fixtures made with the command-line tools: espeak-ng's voice resampled by ffmpeg to the
// capture format (16-bit mono 16 kHz raw), and the words pocketsphinx_continuous hears in it.
#ifndef SPEECH_FIXTURE_H
#define SPEECH_FIXTURE_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace speechtest {

inline const char *kDigitsJsgf =
    "#JSGF V1.0;\ngrammar digits;\n"
    "public <digits> = ( zero | oh | one | two | three | four | five | six | seven | eight | nine )+ ;\n";

inline std::string run(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `text` spoken by espeak-ng's US English voice as raw capture-format PCM in `dir`, with
// `silenceSeconds` of silence before and after.
inline std::vector<uint8_t> spokenRaw(const std::filesystem::path &dir, const std::string &text,
                                      double silenceSeconds = 0) {
  auto wav = dir / "spoken.wav";
  auto raw = dir / "spoken.raw";
  run("espeak-ng -v en-us --stdout '" + text + "' > '" + wav.string() + "' 2>/dev/null");
  run("ffmpeg -threads 1 -loglevel error -y -i '" + wav.string() + "' -ar 16000 -ac 1 -f s16le '" + raw.string() + "'");
  std::vector<uint8_t> speech = readBytes(raw);
  std::vector<uint8_t> silence(static_cast<size_t>(silenceSeconds * 16000) * 2, 0);
  std::vector<uint8_t> out = silence;
  out.insert(out.end(), speech.begin(), speech.end());
  out.insert(out.end(), silence.begin(), silence.end());
  return out;
}

// The words pocketsphinx_continuous hears in the raw PCM, with the digits grammar.
inline std::vector<std::string> toolWords(const std::filesystem::path &dir, const std::vector<uint8_t> &pcm) {
  auto raw = dir / "heard.raw";
  auto wav = dir / "heard.wav";
  auto gram = dir / "digits.gram";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char *>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
  std::ofstream(gram) << kDigitsJsgf;
  run("ffmpeg -threads 1 -loglevel error -y -f s16le -ar 16000 -ac 1 -i '" + raw.string() + "' '" + wav.string() + "'");
  std::string heard = run("pocketsphinx_continuous -infile '" + wav.string() + "' -jsgf '" + gram.string() +
                          "' -logfn /dev/null 2>/dev/null");
  std::istringstream words(heard);
  return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

inline std::vector<std::string> words(const std::string &text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

}  // namespace speechtest

#endif
