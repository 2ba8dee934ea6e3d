// A minimal ZIP writer: Deflate entries without times, extra fields, modes
// or comments, so that the same content always gives the same archive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kavlin {

class ZipWriter {
 public:
  // Where finished archive bytes go; called once, by finish().
  using Sink = std::function<Result<void>(std::string_view)>;

  explicit ZipWriter(Sink sink);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts a Deflate entry named `name` (forward slashes), ending the one
  // before it.
  Result<void> addEntry(const std::string& name);
  // Compresses `data` into the current entry.
  Result<void> write(std::string_view data);
  // Ends the current entry, appends the central directory and the end record
  // and hands the whole archive to the sink. Safe to call after a failed
  // addEntry or write: it then writes what it has.
  Result<void> finish();

 private:
  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
  };
  struct Deflater;

  Result<void> closeEntry();
  // The fields that the local header and the central directory share, from
  // the flags to the extra field's length.
  static void putEntryFields(std::string& b, const Entry& e);

  Sink sink_;
  std::string buf_;
  std::vector<Entry> entries_;
  std::unique_ptr<Deflater> deflater_;  // set while an entry is open
  std::string data_;                    // the open entry's compressed bytes
  bool finished_ = false;
};

}  // namespace kavlin
