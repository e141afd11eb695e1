// Picture names out of a directory server's index page (see photo_listing.h). Every step is a
// search in a string_view of what is left, so nothing reads past the page.
#include "photo_listing.h"

#include <array>
#include <cstdint>

namespace photo {

namespace {

// Names are compared with case, so a mixed spelling such as ".Jpg" is not found.
constexpr std::array<std::string_view, 10> kExtensions = {".jpg", ".bmp", ".gif", ".wbmp", ".png",
                                                          ".JPG", ".BMP", ".GIF", ".WBMP", ".PNG"};

struct Entity {
  std::string_view text;
  char value;
};
constexpr Entity kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};

// A numeric reference "&#NN;" or "&#xNN;" of an ASCII character at the start of `text`: its
// length and value, or 0.
size_t numericReference(std::string_view text, char &value) {
  // The shortest complete form, such as "&#9;", has four characters, so the reads at the start
  // stay inside the text.
  if (text.size() < 4 || text[0] != '&' || text[1] != '#') return 0;
  size_t at = 2;
  int base = 10;
  if (text[at] == 'x' || text[at] == 'X') base = 16, ++at;
  uint32_t code = 0;
  const size_t digitsFrom = at;
  // At most six digits are read, so the code stays below 2^24 and cannot overflow. "&#x41;" gives
  // 'A' and a length of 6.
  for (; at < text.size() && at < digitsFrom + 6; ++at) {
    const char c = text[at];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    code = code * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
  }
  if (at == digitsFrom || at >= text.size() || text[at] != ';' || code == 0 || code > 0x7F) return 0;
  value = static_cast<char>(code);
  return at + 1;
}

}  // namespace

// The extension may stand anywhere in the name, not just at its end.
bool isPictureName(std::string_view name) {
  for (std::string_view extension : kExtensions)
    if (name.find(extension) != std::string_view::npos) return true;
  return false;
}

// One pass from left to right, and decoded characters are not read again: "&amp;lt;" becomes
// "&lt;", not "<". An '&' that starts no known reference is copied as it is.
std::string decodeLinkText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t used = 0;
    char value = 0;
    if (text[0] == '&') {
      for (const Entity &e : kEntities)
        if (text.substr(0, e.text.size()) == e.text) used = e.text.size(), value = e.value;
      if (!used) used = numericReference(text, value);
    }
    if (used) {
      out += value;
      text.remove_prefix(used);
    } else {
      out += text[0];
      text.remove_prefix(1);
    }
  }
  return out;
}

// Takes the text between the '>' after an "href" and the next '<', less one blank at either end.
// It stops at the first incomplete link, or when the callback returns false.
void parseListing(std::string_view page, size_t maxName, const std::function<bool(const std::string &, bool)> &take) {
  while (true) {
    const size_t href = page.find("href");
    if (href == std::string_view::npos) return;
    page.remove_prefix(href + 4);
    const size_t close = page.find('>');
    if (close == std::string_view::npos) return;
    page.remove_prefix(close + 1);
    if (!page.empty() && page[0] == ' ') page.remove_prefix(1);
    const size_t open = page.find('<');
    if (open == std::string_view::npos) return;
    std::string_view text = page.substr(0, open);
    if (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    page.remove_prefix(open + 1);
    std::string name = decodeLinkText(text);
    // The limit counts bytes after decoding. The picture test sees the shortened name, so a name
    // that loses its extension to the cut is not passed on.
    const bool cut = name.size() > maxName;
    if (cut) name.resize(maxName);
    if (isPictureName(name) && !take(name, cut)) return;
  }
}

}  // namespace photo
