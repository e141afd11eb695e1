// Data streams over block chains: the ends of the chain, the seek origins and their clamping,
// and random reads, seeks and rewinds over random chains checked against a flat copy; the
// 64-bit pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "datastream.h"
#include "dvbcore_test_env.h"
#include "oc_data_stream.h"

namespace {

// A chain of blocks of the given sizes over consecutive bytes of `flat`.
class Chain {
 public:
  // Builds the chain that stream will walk and keeps the same bytes in flat as the expected
  // result. Two chains with equal sizes and seed hold equal bytes.
  explicit Chain(const std::vector<uint16_t> &sizes, uint32_t seed = 1) {
    std::mt19937 random(seed);
    for (uint16_t size : sizes) {
      auto block = std::make_unique<OCDataBlock>();
      block->length = size;
      block->block_number = static_cast<uint16_t>(blocks_.size());
      // A block borrows its bytes from storage_, so both must live as long as the stream is used.
      // When storage_ grows, the inner vectors are moved and keep their buffers, so data pointers
      // set for earlier blocks stay valid. A size of 0 gives a block with no bytes.
      storage_.emplace_back(size);
      for (auto &b : storage_.back()) b = static_cast<uint8_t>(random());
      flat.insert(flat.end(), storage_.back().begin(), storage_.back().end());
      block->data = storage_.back().data();
      if (!blocks_.empty()) {
        block->prev = blocks_.back().get();
        blocks_.back()->next = block.get();
      }
      blocks_.push_back(std::move(block));
    }
    // Just first is set; current stays null, which is the state of a stream not yet placed, until
    // an operation on the stream places it.
    stream.first = blocks_.empty() ? nullptr : blocks_.front().get();
  }
  // The position as an offset into the flat copy (the stored block and offset).
  long position() const {
    // The end of one block and the start of the next give the same number: in a 4 + 4 chain, block
    // 0 at offset 4 and block 1 at offset 0 are both position 4. A current that is not a block of
    // this chain gives -1, which no expected position equals.
    if (!stream.current) return 0;
    long at = 0;
    for (const auto &b : blocks_) {
      if (b.get() == stream.current) return at + stream.offset;
      at += b->length;
    }
    return -1;
  }
  OCDataBlock *block(size_t i) { return blocks_[i].get(); }
  OCDataStream stream{};
  std::vector<uint8_t> flat;

 private:
  std::vector<std::unique_ptr<OCDataBlock>> blocks_;
  std::vector<std::vector<uint8_t>> storage_;
};

class DataStreamTest : public dvbtest::DvbTest {};

TEST_F(DataStreamTest, AReadPastTheChainStopsAtTheEndOfTheLastBlock) {
  Chain c({4, 4});
  uint8_t buffer[10] = {};
  EXPECT_EQ(OCDataStream_readA(&c.stream, buffer, nullptr, 10), 8);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][OCDataStream_readA] data stream over! to read 10 bytes, 8 bytes got\n"));
  // At the end the stream stays on the last block with offset equal to its length; current does
  // not become null, which would mean a stream not yet placed. The read after it therefore finds 0
  // bytes instead of starting over.
  EXPECT_EQ(c.stream.current, c.block(1));
  EXPECT_EQ(c.stream.offset, 4);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), c.flat);
  EXPECT_EQ(OCDataStream_readB(&c.stream, nullptr, nullptr, 1), 0);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][OCDataStream_readB] data stream over! to read 1 bytes, 0 bytes got\n"));
}

// The origins and the clamps, one case a row, each from a stream that has read 5 bytes of a
// 4 + 4 + 4 chain.
TEST_F(DataStreamTest, SeeksAndRewindsClampToTheChain) {
  struct Case {
    const char *name;
    // Origin 0 counts from the start, 1 from the current position and 2 from the end. The start is
    // position 5, so -4 from origin 1 gives 1, and -6 would give -1 and is clamped to 0.
    int offset, origin;  // origin -1: a rewind of `offset`
    long position;
    const char *log;  // null: none of the clamp lines
  };
  const std::vector<Case> cases = {
      {"from the start", 6, 0, 6, nullptr},
      {"to a block's end", 4, 0, 4, nullptr},
      {"from the start, negative", -3, 0, 0, "[DVBCORE][DSMCC][OCDataStream_seek]offset<0!!!\n"},
      {"past the end from the start", 13, 0, 12, "[DVBCORE][DSMCC][OCDataStream_seek]item==NULL!!!\n"},
      {"on from here", 3, 1, 8, nullptr},
      {"back from here", -4, 1, 1, nullptr},
      {"back past the start", -6, 1, 0, "[DVBCORE][DSMCC][OCDataStream_seek]item==NULL!!!\n"},
      {"on past the end", 100, 1, 12, "[DVBCORE][DSMCC][OCDataStream_seek]item==NULL!!!\n"},
      {"back from the end", -5, 2, 7, nullptr},
      {"from the end, positive", 2, 2, 12, "[DVBCORE][DSMCC][OCDataStream_seek]offset>0!!!\n"},
      {"back from the end past the start", -13, 2, 0, "[DVBCORE][DSMCC][OCDataStream_seek]item==NULL!!!\n"},
      {"an unknown origin", 1, 3, 5, "[DVBCORE][DSMCC][OCDataStream_seek]unknown origin!!!\n"},
      {"a rewind", 5, -1, 0, nullptr},
      {"a rewind past the start", 6, -1, 0, "[DVBCORE][DSMCC][OCDataStream_rewind]item==NULL!!!\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    configure("");
    Chain chain({4, 4, 4});
    uint8_t buffer[16];
    ASSERT_EQ(OCDataStream_readA(&chain.stream, buffer, nullptr, 5), 5);
    // Both calls answer 0 even when they clamp or refuse the origin, so the outcome shows just in
    // the position and the log.
    EXPECT_EQ(c.origin < 0 ? OCDataStream_rewind(&chain.stream, c.offset)
                           : OCDataStream_seek(&chain.stream, c.offset, c.origin),
              0);
    EXPECT_EQ(chain.position(), c.position);
    if (c.log) {
      EXPECT_TRUE(logged(c.log));
    } else {
      // The clamp lines in the table all end in "!!!", so one search rules them all out.
      EXPECT_FALSE(logged("!!!"));
    }
    // The next byte read is the flat copy's at that position.
    if (c.position < 12) {
      // Position 12 is the end of the chain and has no next byte, so those rows stop at the
      // position check.
      ASSERT_EQ(OCDataStream_readA(&chain.stream, buffer, nullptr, 1), 1);
      EXPECT_EQ(buffer[0], chain.flat[static_cast<size_t>(c.position)]);
    }
  }
}

TEST_F(DataStreamTest, AStreamNotYetPlacedRewindsFromTheEnd) {
  Chain c({4, 4});
  OCDataStream_rewind(&c.stream, 3);
  // Without a current block the rewind counts from the end: 8 - 3 = 5.
  EXPECT_EQ(c.position(), 5);
  Chain empty({});
  EXPECT_EQ(OCDataStream_readA(&empty.stream, nullptr, nullptr, 3), 0);
  EXPECT_EQ(OCDataStream_seek(&empty.stream, 3, 2), 0);
  EXPECT_EQ(OCDataStream_rewind(&empty.stream, 3), 0);
}

// Keeps a copy of each piece as its own vector, so the caller can check the pieces singly as well
// as joined. The context must point to such a list, since it is dereferenced unchecked.
void collect(void *context, const uint8_t *piece, int length) {
  static_cast<std::vector<std::vector<uint8_t>> *>(context)->emplace_back(piece, piece + length);
}

// Random chains (blocks of 0 to 4,066 bytes) read, skipped, sought and rewound at random: every
// byte delivered is the flat copy's at the model's position, which clamps as the chain does.
TEST_F(DataStreamTest, RandomOperationsOverRandomChainsEqualAFlatCopy) {
  configure("debug-dvbcore-level = 0\n");
  std::mt19937 random(5);
  for (int round = 0; round < 40; ++round) {
    std::vector<uint16_t> sizes(1 + random() % 12);
    // About one block in five has 0 to 2 bytes, so reads and seeks often cross empty and tiny
    // blocks.
    for (auto &s : sizes) s = static_cast<uint16_t>(random() % 5 == 0 ? random() % 3 : random() % 4067);
    Chain c(sizes, static_cast<uint32_t>(round));
    const long total = static_cast<long>(c.flat.size());
    long model = 0;
    DataStream *data = DataStream_new(4096);
    std::vector<uint8_t> appended;
    for (int step = 0; step < 200; ++step) {
      // The result lies between -4500 and 8999. Seeks use it signed; reads and rewinds use want,
      // which turns a negative number into 0.
      const int n = static_cast<int>(random() % 9000) - (random() % 4 == 0 ? 4500 : 0);
      const int want = std::max(n, 0);
      // What a read must deliver: with 5000 bytes in total and the model at 4200, a request for
      // 3000 gets 800.
      const long got = std::min<long>(want, total - model);
      switch (random() % 6) {
        case 0: {
          // The extra byte keeps the vector non-empty, so data() points to real storage even when
          // want is 0.
          std::vector<uint8_t> buffer(static_cast<size_t>(want) + 1);
          ASSERT_EQ(OCDataStream_readA(&c.stream, buffer.data(), nullptr, want), got);
          ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, c.flat.begin() + model)) << round << " " << step;
          model += got;
          break;
        }
        case 1: {
          ASSERT_EQ(OCDataStream_readA(&c.stream, nullptr, data, want), got);
          // Records what the data stream should now hold; it is compared once, after the last step
          // of the round.
          appended.insert(appended.end(), c.flat.begin() + model, c.flat.begin() + model + got);
          model += got;
          break;
        }
        case 2: {
          std::vector<std::vector<uint8_t>> pieces;
          // One draw in five passes a null context, through which collect would write to a null
          // pointer. The case holds only if the read then counts and passes over the bytes without
          // calling it.
          ASSERT_EQ(OCDataStream_readB(&c.stream, random() % 5 ? &pieces : nullptr, collect, want), got);
          std::vector<uint8_t> joined;
          for (const auto &p : pieces) {
            EXPECT_FALSE(p.empty());
            joined.insert(joined.end(), p.begin(), p.end());
          }
          if (!pieces.empty()) {
            ASSERT_TRUE(std::equal(joined.begin(), joined.end(), c.flat.begin() + model));
          }
          model += got;
          break;
        }
        case 3: {
          // A stream not yet placed rewinds from the end.
          const long base = c.stream.current ? model : total;
          // The base is taken before this call because the rewind itself can place the stream.
          // With 5000 bytes, an unplaced stream rewound by 2000 lands at 3000; a rewind by 0
          // leaves the model where it was instead of moving it to the end.
          OCDataStream_rewind(&c.stream, want);
          if (want > 0) model = std::max<long>(base - want, 0);
          break;
        }
        default: {
          const int origin = static_cast<int>(random() % 3);
          const long base = origin == 0 ? 0 : origin == 1 ? model : total;
          OCDataStream_seek(&c.stream, n, origin);
          // An offset of the wrong sign for its origin stays at that origin, 0 or the total.
          // Otherwise the sum is clamped: with 5000 bytes, the model at 1200 and n = -4500, origin
          // 1 gives 0 and origin 2 gives 500.
          if ((origin == 0 && n < 0) || (origin == 2 && n > 0))
            model = base;
          else
            model = std::clamp<long>(base + n, 0, total);
          break;
        }
      }
      if (c.stream.current) {
        // Checked after each step that leaves the stream placed, and fatal, since later steps
        // would build on a wrong model.
        ASSERT_EQ(c.position(), model) << round << " " << step;
      }
    }
    // One byte of room beyond the expected length lets a surplus byte show up in the count. A
    // negative answer is taken as 0, for a round that appended nothing.
    std::vector<uint8_t> back(appended.size() + 1);
    EXPECT_EQ(std::max(DataStream_read(data, back.data(), static_cast<long>(back.size())), 0L),
              static_cast<long>(appended.size()));
    back.resize(appended.size());
    EXPECT_EQ(back, appended);
    DataStream_delete(data);
  }
}

TEST_F(DataStreamTest, PairsOfWordsAddAndSubtractWithCarryAndBorrow) {
  struct Case {
    // The high word comes first, so {1, 0} is 2^32. Adding {0, 1} to {0, 0xFFFFFFFF} carries into
    // it, and {0, 1} minus {0, 2} wraps to all ones.
    uint32_t a[2], b[2], sum[2], difference[2];
  };
  const std::vector<Case> cases = {
      {{0, 1}, {0, 2}, {0, 3}, {0xFFFFFFFF, 0xFFFFFFFF}},
      {{0, 0xFFFFFFFF}, {0, 1}, {1, 0}, {0, 0xFFFFFFFE}},
      {{1, 0}, {0, 1}, {1, 1}, {0, 0xFFFFFFFF}},
      {{0xFFFFFFFF, 0xFFFFFFFF}, {0, 1}, {0, 0}, {0xFFFFFFFF, 0xFFFFFFFE}},
      {{0x12345678, 0x9ABCDEF0}, {0x01010101, 0x80000000}, {0x1335577A, 0x1ABCDEF0}, {0x11335577, 0x1ABCDEF0}},
  };
  for (const Case &c : cases) {
    uint32_t out[2];
    EXPECT_EQ(u64pair_add(c.a, c.b, out), out);
    EXPECT_EQ(out[0], c.sum[0]);
    EXPECT_EQ(out[1], c.sum[1]);
    u64pair_sub(c.a, c.b, out);
    EXPECT_EQ(out[0], c.difference[0]);
    EXPECT_EQ(out[1], c.difference[1]);
    // The output may be the first operand itself, so the carry must not be worked out from a word
    // already overwritten.
    uint32_t same[2] = {c.a[0], c.a[1]};
    u64pair_add(same, c.b, same);
    EXPECT_EQ(same[0], c.sum[0]);
    EXPECT_EQ(same[1], c.sum[1]);
  }
}

}  // namespace
