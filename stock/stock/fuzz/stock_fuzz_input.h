// The K-line and time-share fuzzers' input: a leading byte, the current stock's 171-byte
// quote record, then the file.
#ifndef STOCK_FUZZ_INPUT_H
#define STOCK_FUZZ_INPUT_H

#include "fuzz_env.h"
#include "stock_model.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace stockfuzz {

// An application whose current stock `serial` has `quote` as its stored quote record.
inline AppStock3 *appWithQuote(uint16_t serial, const uint8_t *quote) {
  AppStock3 *app = model_newApplication(fuzzenv::dir().c_str());
  if (!app) return nullptr;
  app->currentSerial = serial;
  app->quotes[0].stores[0] = blockBuffer_create("quote", STOCK_QUOTE_RECORD);
  if (app->quotes[0].stores[0]) {
    blockBuffer_seek(app->quotes[0].stores[0], 0, BLOCK_SEEK_SET);
    blockBuffer_write(app->quotes[0].stores[0], quote, STOCK_QUOTE_RECORD);
    app->serialRange[0][0] = StockSerialRange{serial, serial};
  }
  return app;
}

// A file record over `buffer` holding the bytes as read (at most the file buffer's size).
inline StockFile fileOf(std::vector<uint8_t> &buffer, const uint8_t *data, size_t size) {
  buffer.assign(STOCK_KF_BUFFER_SIZE, 0);
  const size_t length = std::min(size, buffer.size());
  std::memcpy(buffer.data(), data, length);
  StockFile file{};
  file.pBuffer = buffer.data();
  file.bufferSize = STOCK_KF_BUFFER_SIZE;
  file.dataLength = static_cast<int32_t>(length);
  return file;
}

}  // namespace stockfuzz

#endif
