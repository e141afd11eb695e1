// Collects the sections of a whole-table filter into complete sub-tables, and tells when a
// cycle of the table is over. Used by the transport service on its own thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace mctransport {

class TableCollector {
public:
  using Bytes = std::vector<uint8_t>;

  enum class Outcome {
    Nothing,  // kept (or ignored): nothing to deliver yet
    SubTable, // `out` holds a complete sub-table
    End,      // the cycle is over: make the end-of-table delivery
  };

  // Takes one section (already CRC- and pattern-checked). A sub-table whose sections are
  // all in comes back whole in `out` (its key in *key) and counts as delivered. The first
  // collected section coming round again, with every sub-table seen delivered, gives End.
  Outcome add(const uint8_t *section, size_t length, Bytes &out, uint64_t *key);

  // The sub-table found no room where it was to go: it is collected again, and no End is
  // given before it has gone out.
  void redo(uint64_t key);

  // The end-of-table delivery went in: from now on every section is ignored.
  void finish() { ended_ = true; }
  bool ended() const { return ended_; }

  static constexpr size_t kMaxSections = 256;

private:
  struct SubTable {
    uint8_t version = 0;
    uint8_t last = 0;
    int have = 0;
    bool delivered = false;
    std::array<Bytes, kMaxSections> sections;
  };

  void restart(SubTable &t, uint8_t version, uint8_t last);

  std::map<uint64_t, SubTable> tables_;
  bool hasFirst_ = false;
  uint64_t firstKey_ = 0;
  uint8_t firstNumber_ = 0;
  bool ended_ = false;
};

} // namespace mctransport
