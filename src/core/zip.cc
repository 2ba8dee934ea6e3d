#include "core/zip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace kavlin {

namespace {

constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndRecordSig = 0x06054b50;
// 2.0: the first version with Deflate. The upper byte of "made by" is 0
// (MS-DOS), whose external attributes of zero mean "no mode".
constexpr uint16_t kVersion = 20;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kFlagUTF8Name = 1u << 11;
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

uint16_t nameFlags(const std::string& name) {
  for (unsigned char c : name) {
    if (c >= 0x80) return kFlagUTF8Name;
  }
  return 0;
}

}  // namespace

void ZipWriter::putEntryFields(std::string& b, const Entry& e) {
  put16(b, nameFlags(e.name));
  put16(b, kMethodDeflate);
  put16(b, 0);  // time
  put16(b, 0);  // date
  put32(b, e.crc);
  put32(b, static_cast<uint32_t>(e.compressedSize));
  put32(b, static_cast<uint32_t>(e.size));
  put16(b, static_cast<uint16_t>(e.name.size()));
  put16(b, 0);  // extra field length
}

struct ZipWriter::Deflater {
  z_stream z{};
  bool live = false;
  ~Deflater() {
    if (live) deflateEnd(&z);
  }
};

ZipWriter::ZipWriter(Sink sink) : sink_(std::move(sink)) {}
ZipWriter::~ZipWriter() = default;

Result<void> ZipWriter::addEntry(const std::string& name) {
  if (finished_) return Error("zip: archive already finished");
  if (deflater_) {
    if (auto r = closeEntry(); !r) return r;
  }
  if (name.empty() || name.size() > 0xffff) return Error("zip: invalid name");
  if (entries_.size() >= 0xffff) return Error("zip: too many entries");
  auto d = std::make_unique<Deflater>();
  // Negative window bits: raw Deflate, without the zlib wrapper, as the
  // archive format stores it.
  if (deflateInit2(&d->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return Error("zip: cannot start compression");
  }
  d->live = true;
  Entry e;
  e.name = name;
  e.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  entries_.push_back(std::move(e));
  deflater_ = std::move(d);
  data_.clear();
  return ok();
}

Result<void> ZipWriter::write(std::string_view data) {
  if (!deflater_) return Error("zip: no open entry");
  Entry& e = entries_.back();
  z_stream& z = deflater_->z;
  char out[16384];
  while (!data.empty()) {
    // zlib counts in uInt; feed large inputs in slices.
    size_t n = std::min<size_t>(data.size(), 1u << 30);
    e.crc = static_cast<uint32_t>(
        crc32(e.crc, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uInt>(n)));
    e.size += n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      if (deflate(&z, Z_NO_FLUSH) == Z_STREAM_ERROR) {
        return Error("zip: compression failed");
      }
      data_.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
    data.remove_prefix(n);
  }
  if (e.size > kMax32) return Error("zip: entry too large");
  return ok();
}

Result<void> ZipWriter::closeEntry() {
  Entry& e = entries_.back();
  z_stream& z = deflater_->z;
  char out[16384];
  z.next_in = nullptr;
  z.avail_in = 0;
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    rc = deflate(&z, Z_FINISH);
    if (rc == Z_STREAM_ERROR) {
      deflater_.reset();
      return Error("zip: compression failed");
    }
    data_.append(out, sizeof out - z.avail_out);
  } while (rc != Z_STREAM_END);
  deflater_.reset();

  e.compressedSize = data_.size();
  e.offset = buf_.size();
  if (e.compressedSize > kMax32 || e.size > kMax32 || e.offset > kMax32) {
    return Error("zip: archive too large");
  }
  // The sizes and CRC are known before the header is written, so they stand
  // in the local header and no data descriptor follows.
  put32(buf_, kLocalHeaderSig);
  put16(buf_, kVersion);
  putEntryFields(buf_, e);
  buf_ += e.name;
  buf_ += data_;
  data_.clear();
  return ok();
}

Result<void> ZipWriter::finish() {
  if (finished_) return Error("zip: archive already finished");
  finished_ = true;
  Result<void> entryResult;
  if (deflater_) entryResult = closeEntry();
  if (!entryResult) {
    // The unfinished entry has no local header; leave it out of the
    // directory too.
    entries_.pop_back();
  }
  uint64_t dirOffset = buf_.size();
  if (dirOffset > kMax32) return Error("zip: archive too large");
  for (const Entry& e : entries_) {
    put32(buf_, kCentralHeaderSig);
    put16(buf_, kVersion);  // made by
    put16(buf_, kVersion);  // needed
    putEntryFields(buf_, e);
    put16(buf_, 0);  // comment length
    put16(buf_, 0);  // disk number
    put16(buf_, 0);  // internal attributes
    put32(buf_, 0);  // external attributes
    put32(buf_, static_cast<uint32_t>(e.offset));
    buf_ += e.name;
  }
  uint64_t dirSize = buf_.size() - dirOffset;
  put32(buf_, kEndRecordSig);
  put16(buf_, 0);  // this disk
  put16(buf_, 0);  // disk of the directory
  put16(buf_, static_cast<uint16_t>(entries_.size()));
  put16(buf_, static_cast<uint16_t>(entries_.size()));
  put32(buf_, static_cast<uint32_t>(dirSize));
  put32(buf_, static_cast<uint32_t>(dirOffset));
  put16(buf_, 0);  // comment length
  Result<void> written = sink_(buf_);
  buf_.clear();
  if (!entryResult) return entryResult;
  return written;
}

}  // namespace kavlin
