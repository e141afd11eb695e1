// libFuzzer target over the programme texts handed to pages: the name and description chosen
// by language from a programme record of random bytes (its fields need not be terminated), and
// the markup escape of a random text into a buffer of random size. The record and the buffers
// are heap blocks of exactly their size, so AddressSanitizer catches any read or write past
// them. Checked: every text is a field of the record or a fixed default, every buffer ends
// within its size, no markup character stays raw, the escaped text reads back as a prefix of
// the text, and a well-formed UTF-8 text stays well-formed.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dvbc_programme_text.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr uint32_t kEng = 0x656e67, kFre = 0x667265;
const uint32_t kCodes[] = {0, dvbprogramme::kChi, dvbprogramme::kZho, kEng, kFre, 0xFF000000u | dvbprogramme::kChi};

// Structurally well-formed UTF-8: each lead byte followed by its continuation bytes.
bool wellFormed(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The escaped text read back; false when it holds a raw markup character or a stray '&'.
bool unescape(const std::string &s, std::string &out) {
  static const char *const kEntities[][2] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}};
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '<' || s[i] == '>' || s[i] == '"') return false;
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    bool known = false;
    for (const auto &e : kEntities)
      if (s.compare(i, std::strlen(e[0]), e[0]) == 0) {
        out += e[1];
        i += std::strlen(e[0]);
        known = true;
        break;
      }
    if (!known) return false;
  }
  return true;
}

bool isFixed(const std::string &t) {
  return t == dvbprogramme::kNoNameChi || t == dvbprogramme::kNoDescriptionChi || t == dvbprogramme::kNoName ||
         t == dvbprogramme::kNoInformation;
}

template <size_t N>
bool isField(const std::string &t, const char (&f)[N]) {
  return t == std::string(f, strnlen(f, N));
}

void handOutChecked(const std::string &text, int size) {
  std::unique_ptr<char[]> buffer(size > 0 ? new char[static_cast<size_t>(size)] : nullptr);
  if (buffer) std::memset(buffer.get(), 'x', static_cast<size_t>(size));
  dvbprogramme::handOut(buffer.get(), size, text.c_str());
  if (!buffer) return;
  const size_t n = strnlen(buffer.get(), static_cast<size_t>(size));
  check(n < static_cast<size_t>(size));
  const std::string out(buffer.get(), n);
  std::string back;
  check(unescape(out, back));
  check(text.compare(0, back.size(), back) == 0);
  if (wellFormed(text)) check(wellFormed(out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  const int bufferSize = (data[0] << 8 | data[1]) % 700;
  const uint32_t wanted = kCodes[data[2] % 6];
  const int op = data[3] % 4 == 0 ? 60 : data[3] % 4 == 1 ? 61 : data[3];
  const uint8_t codeSelectors = data[4];
  data += 5;
  size -= 5;

  // The record: random bytes (padded with the next bytes again), its language codes mostly
  // from the table so that every branch of the choice comes up.
  auto record = std::make_unique<BrellianProgram>();
  auto *raw = reinterpret_cast<uint8_t *>(record.get());
  for (size_t i = 0; i < sizeof(BrellianProgram); ++i) raw[i] = data[i % size];
  for (int i = 0; i < 2; ++i) {
    const int pick = (codeSelectors >> (4 * i)) & 0xF;
    if (pick < 6) record->langCodes[i] = kCodes[pick];
  }

  const dvbprogramme::TextChoice name = dvbprogramme::chooseName(*record, wanted, op);
  check(name.isDefault == 0 || name.isDefault == 1);
  if (name.isDefault) check(isFixed(name.text));
  else check(isField(name.text, record->names[0]) || isField(name.text, record->names[1]));

  const dvbprogramme::TextChoice description = dvbprogramme::chooseDescription(*record, wanted);
  check(description.isDefault == 0 || description.isDefault == 1);
  if (description.isDefault) check(isFixed(description.text));
  else
    check(!description.text.empty() || wanted == 0);
  if (!description.isDefault)
    check(isField(description.text, record->descriptions[0]) || isField(description.text, record->descriptions[1]));

  const std::string synopsis = dvbprogramme::synopsisOf(*record);
  check(synopsis.size() <= sizeof record->synopsis);

  // Each text as a page reads it, and the rest of the input as a text of its own.
  handOutChecked(description.text, bufferSize);
  handOutChecked(synopsis, bufferSize);
  std::string tail(reinterpret_cast<const char *>(data), size);
  tail.resize(strnlen(tail.c_str(), tail.size()));
  handOutChecked(tail, bufferSize);
  return 0;
}
