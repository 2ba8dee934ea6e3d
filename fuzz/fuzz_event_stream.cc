// The event-stream reader on arbitrary bytes: whatever the chunking, the
// same blocks come out, no block carries the secret, and no block's data
// passes the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/event_stream.h"

namespace {

const char kSecret[] = "oka.SECRET";

std::vector<std::string> readAll(std::string_view input, size_t chunk,
                                 bool& ended) {
  kavlin::EventStreamReader reader(kSecret, "[credential]");
  std::vector<std::string> blocks;
  // Every chunk overwrites the one before, as the follower's read buffer
  // does, so bytes kept from an earlier chunk change under the reader.
  std::string buffer(chunk, '\0');
  size_t at = 0;
  ended = false;
  while (true) {
    kavlin::StreamBlock b;
    auto next = reader.next(b);
    if (next == kavlin::EventStreamReader::Next::kEnd) {
      ended = true;
      break;
    }
    if (next == kavlin::EventStreamReader::Next::kBlock) {
      if (b.data.size() > kavlin::kMaxBlockData) std::abort();
      if (b.data.find(kSecret) != std::string_view::npos) std::abort();
      blocks.push_back(std::string(b.event) + '\n' + std::string(b.data));
      continue;
    }
    if (at >= input.size()) break;
    size_t n = std::min(chunk, input.size() - at);
    buffer.assign(chunk, '#');
    buffer.replace(0, n, input.substr(at, n));
    reader.feed(std::string_view(buffer).substr(0, n));
    at += n;
  }
  return blocks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 17;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool endedWhole, endedSplit;
  auto whole = readAll(input, input.size() + 1, endedWhole);
  auto split = readAll(input, chunk, endedSplit);
  if (whole != split || endedWhole != endedSplit) std::abort();
  return 0;
}
