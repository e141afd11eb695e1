// DNS messages over UDP (at most 512 bytes): the A query for a host name, and the reading of
// an answer through one bounded reader. Outside bytes: every read is checked against the
// length received, names follow at most 16 compression pointers and only backwards, names
// stop at 255 bytes and labels at 63.
#ifndef DNS_MESSAGE_H
#define DNS_MESSAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace uvodns {

constexpr size_t kMaxMessage = 512;
constexpr size_t kMaxName = 255;

// The request for the A record of `host`, with the identifier; empty when the name cannot
// be written (an empty label, a label over 63 bytes, a name over 255 bytes).
std::vector<uint8_t> buildQuery(uint16_t id, const std::string &host);

enum class AnswerStatus {
  kAddress,   // an A record for the name (or one of its aliases)
  kNoAddress, // a well-formed answer without one
  kFailed,    // a non-zero response code
  kNotOurs,   // another identifier, not a response, or another question: ignore it
  kMalformed, // cut short, a bad name or counts past its end
};

struct Answer {
  AnswerStatus status = AnswerStatus::kMalformed;
  uint32_t address = 0;               // host order
  std::vector<uint32_t> otherAddresses; // A records of other names, in the order read
  std::vector<std::string> aliases;
};

// Reads `bytes` (at most 512 are looked at) as the answer to the question for `host` with
// identifier `id`.
Answer parseAnswer(const uint8_t *bytes, size_t length, uint16_t id, const std::string &host);

// The length of the whole message at the start of `bytes` (its header, questions and records
// read through the same bounded reader), or 0 when it is not one. Several datagrams read
// together are split with it.
size_t messageLength(const uint8_t *bytes, size_t length);

}  // namespace uvodns

#endif
