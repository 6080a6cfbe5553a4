#include "zip/writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "base/limits.h"
#include "base/read_at.h"
#include "base/utf8.h"
#include "zip/crc32.h"
#include "zip/format.h"
#include "zip/stream_deflate.h"

namespace inkbinder::zip {
namespace {

// "Version made by": ZIP 2.0 on the FAT host, in every record.
constexpr uint16_t kVersionMadeBy = (uint16_t{kHostFat} << 8) | kVersion20;

// The ZIP64 extended-information field as written in the central
// directory: id, data size, then uncompressed size, compressed size and
// local header offset, 8 bytes each.
constexpr uint16_t kZip64ExtraDataSize = 24;
constexpr size_t kZip64ExtraSize = 4 + kZip64ExtraDataSize;

// Size of the ZIP64 end record after its signature and size fields.
constexpr uint64_t kZip64EndRestSize = kZip64EndSize - 12;

constexpr char kErrNameTooLong[] = "zip: entry name too long";
constexpr char kErrNoEntry[] = "zip: write outside an entry";
constexpr char kErrFinished[] = "zip: archive already finished";
// After the source's path.
constexpr char kErrSourceChanged[] = ": changed during the conversion";

// Appends little-endian fields to a record under construction.
class Record {
 public:
  void U16(uint16_t v) { Put(v, 2); }
  void U32(uint32_t v) { Put(v, 4); }
  void U64(uint64_t v) { Put(v, 8); }
  void Bytes(std::string_view s) { bytes_.append(s); }
  const std::string& bytes() const { return bytes_; }

 private:
  void Put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
      bytes_.push_back(static_cast<char>(v >> (8 * i)));
  }
  std::string bytes_;
};

// Bit 11 (names in UTF-8) is set only for a valid UTF-8 name that holds a
// character many legacy code pages show differently: a control
// character, anything above 0x7D (0x7E is an overline in Shift-JIS), or a
// backslash (a currency sign in Shift-JIS and EUC-KR). Plain ASCII names
// keep the flag clear.
uint16_t NameFlags(std::string_view name) {
  bool needs_utf8 = false;
  while (!name.empty()) {
    utf8::Decoded d = utf8::DecodeRune(name);
    if (!d.valid) return kFlagDataDescriptor;
    if (d.rune < 0x20 || d.rune > 0x7D || d.rune == '\\') needs_utf8 = true;
    name.remove_prefix(d.size);
  }
  return needs_utf8 ? kFlagDataDescriptor | kFlagUtf8 : kFlagDataDescriptor;
}

// Reads exactly `n` bytes at `offset` of `file` into `buf`. Fails with
// "read PATH: reason", or "read PATH: unexpected EOF" when the file ends
// first.
Result<void> ReadExactly(const File& file, uint64_t offset, char* buf,
                         size_t n) {
  while (n > 0) {
    auto got = ReadAt(file, buf, n, offset);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return Fail("read " + file.path() + ": unexpected EOF");
    buf += *got;
    offset += *got;
    n -= *got;
  }
  return {};
}

struct WrittenEntry {
  std::string name;
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t offset = 0;  // of the local header

  // Sizes that do not fit 32 bits make the entry a ZIP64 entry: 45 as the
  // version needed and 8-byte sizes in the data descriptor.
  bool SizesNeed64() const {
    return compressed_size >= kMax32 || uncompressed_size >= kMax32;
  }
};

}  // namespace

struct Writer::Impl {
  explicit Impl(File* file) : out(file) { buffer.reserve(kWriterBufferSize); }

  File* out;
  std::string buffer;
  uint64_t written = 0;  // bytes handed to Emit: the next byte's offset
  std::vector<WrittenEntry> entries;
  bool entry_open = false;  // the last entry still takes Write calls
  bool finished = false;
  std::optional<Error> failed;  // the first error; every later call repeats it
  bool source_changed = false;  // `failed` is AddCopied's kErrSourceChanged
  std::unique_ptr<char[]> copy_buffer;  // kCopiedStreamBufferSize, once needed
  // The small stream copy_buffer holds, checked, and the file it is from.
  const File* copied_source = nullptr;
  VerifiedStream copied_stream;
  std::unique_ptr<StreamCompressor> compressor;
  CompressedSink sink;

  Result<void> FailWith(Error error) {
    failed = error;
    return std::unexpected(std::move(error));
  }

  // Refuses work after an error or after Finish.
  Result<void> CheckUsable() {
    if (failed) return std::unexpected(*failed);
    if (finished) return Fail(kErrFinished);
    return {};
  }

  // Also refuses a name that its 16-bit length field cannot hold; the
  // archive stays usable after that refusal.
  Result<void> CheckNewEntry(std::string_view name) {
    if (auto ok = CheckUsable(); !ok) return ok;
    if (name.size() > kMax16) return Fail(kErrNameTooLong);
    return {};
  }

  Result<void> Flush() {
    if (buffer.empty()) return {};
    auto ok = out->WriteAll(buffer.data(), buffer.size());
    buffer.clear();
    return ok;
  }

  // Passes bytes on through the buffer; a piece larger than the buffer goes
  // straight to the file once the buffer is flushed.
  Result<void> Emit(const char* data, size_t n) {
    written += n;
    if (buffer.size() + n <= kWriterBufferSize) {
      buffer.append(data, n);
      if (buffer.size() == kWriterBufferSize) return Flush();
      return {};
    }
    if (auto ok = Flush(); !ok) return ok;
    if (n >= kWriterBufferSize) return out->WriteAll(data, n);
    buffer.append(data, n);
    return {};
  }

  Result<void> Emit(const Record& record) {
    return Emit(record.bytes().data(), record.bytes().size());
  }

  // Records a new entry and writes its local header: CRC-32 and sizes are
  // left 0, to follow in the data descriptor, and there is no extra field.
  Result<void> BeginEntry(std::string_view name) {
    WrittenEntry entry;
    entry.name = std::string(name);
    entry.flags = NameFlags(name);
    entry.offset = written;
    Record r;
    r.U32(kLocalHeaderSignature);
    r.U16(kVersion20);
    r.U16(entry.flags);
    r.U16(kMethodDeflate);
    r.U16(0);  // time
    r.U16(0);  // date
    r.U32(0);  // crc-32
    r.U32(0);  // compressed size
    r.U32(0);  // uncompressed size
    r.U16(static_cast<uint16_t>(name.size()));
    r.U16(0);  // extra length
    r.Bytes(name);
    entries.push_back(std::move(entry));
    return Emit(r);
  }

  Result<void> WriteDataDescriptor(const WrittenEntry& entry) {
    Record r;
    r.U32(kDataDescriptorSignature);
    r.U32(entry.crc);
    if (entry.SizesNeed64()) {
      r.U64(entry.compressed_size);
      r.U64(entry.uncompressed_size);
    } else {
      r.U32(static_cast<uint32_t>(entry.compressed_size));
      r.U32(static_cast<uint32_t>(entry.uncompressed_size));
    }
    return Emit(r);
  }

  // Adds an entry of `compressed_size` bytes that `emit_data` writes in
  // one go, then its data descriptor; the entry takes no Write calls.
  Result<void> AddComplete(
      std::string_view name, uint64_t compressed_size, uint32_t crc,
      uint64_t uncompressed_size,
      const std::function<Result<void>(Impl&)>& emit_data) {
    if (auto ok = CheckNewEntry(name); !ok) return ok;
    if (auto ok = CloseEntry(); !ok) return FailWith(ok.error());
    if (auto ok = BeginEntry(name); !ok) return FailWith(ok.error());
    WrittenEntry& entry = entries.back();
    entry.crc = crc;
    entry.uncompressed_size = uncompressed_size;
    entry.compressed_size = compressed_size;
    if (auto ok = emit_data(*this); !ok) return FailWith(ok.error());
    if (auto ok = WriteDataDescriptor(entry); !ok) {
      return FailWith(ok.error());
    }
    return {};
  }

  // Ends the open entry, if any: the rest of its Deflate stream, then its
  // data descriptor.
  Result<void> CloseEntry() {
    if (!entry_open) return {};
    entry_open = false;
    if (auto ok = compressor->Close(sink); !ok) return ok;
    return WriteDataDescriptor(entries.back());
  }

  // One central directory record. When a size or the local header offset
  // does not fit 32 bits, the ZIP64 extra field carries all three values
  // and all three 32-bit fields hold 0xFFFFFFFF, so that readers which take
  // the extra's values in order for each saturated field find them all.
  Result<void> WriteCentralRecord(const WrittenEntry& entry) {
    bool sizes64 = entry.SizesNeed64();
    bool zip64 = sizes64 || entry.offset >= kMax32;
    Record r;
    r.U32(kCentralHeaderSignature);
    r.U16(kVersionMadeBy);
    r.U16(sizes64 ? kVersionZip64 : kVersion20);
    r.U16(entry.flags);
    r.U16(kMethodDeflate);
    r.U16(0);  // time
    r.U16(0);  // date
    r.U32(entry.crc);
    r.U32(zip64 ? kMax32 : static_cast<uint32_t>(entry.compressed_size));
    r.U32(zip64 ? kMax32 : static_cast<uint32_t>(entry.uncompressed_size));
    r.U16(static_cast<uint16_t>(entry.name.size()));
    r.U16(zip64 ? kZip64ExtraSize : 0);
    r.U16(0);  // comment length
    r.U16(0);  // disk number start
    r.U16(0);  // internal attributes
    r.U32(0);  // external attributes
    r.U32(zip64 ? kMax32 : static_cast<uint32_t>(entry.offset));
    r.Bytes(entry.name);
    if (zip64) {
      r.U16(kZip64ExtraId);
      r.U16(kZip64ExtraDataSize);
      r.U64(entry.uncompressed_size);
      r.U64(entry.compressed_size);
      r.U64(entry.offset);
    }
    return Emit(r);
  }

  // The ZIP64 end record and its locator, when the entry count or the
  // directory's size or offset overflow the end record (whose fields are
  // then all saturated), and the end record.
  Result<void> WriteEndRecords(uint64_t dir_offset, uint64_t dir_size) {
    uint64_t count = entries.size();
    bool zip64 = count >= kMax16 || dir_size >= kMax32 || dir_offset >= kMax32;
    if (zip64) {
      uint64_t end64_offset = written;
      Record r;
      r.U32(kZip64EndSignature);
      r.U64(kZip64EndRestSize);
      r.U16(kVersionZip64);  // version made by
      r.U16(kVersionZip64);  // version needed
      r.U32(0);              // this disk
      r.U32(0);              // disk with the central directory
      r.U64(count);          // entries on this disk
      r.U64(count);          // total entries
      r.U64(dir_size);
      r.U64(dir_offset);
      r.U32(kZip64LocatorSignature);
      r.U32(0);  // disk with the ZIP64 end record
      r.U64(end64_offset);
      r.U32(1);  // total disks
      if (auto ok = Emit(r); !ok) return ok;
    }
    Record r;
    r.U32(kEndSignature);
    r.U16(0);  // this disk
    r.U16(0);  // disk with the central directory
    r.U16(zip64 ? kMax16 : static_cast<uint16_t>(count));
    r.U16(zip64 ? kMax16 : static_cast<uint16_t>(count));
    r.U32(zip64 ? kMax32 : static_cast<uint32_t>(dir_size));
    r.U32(zip64 ? kMax32 : static_cast<uint32_t>(dir_offset));
    r.U16(0);  // comment length
    return Emit(r);
  }
};

Writer::Writer(File* out) : impl_(std::make_unique<Impl>(out)) {
  impl_->compressor = NewStreamCompressor(kDeflateLevel);
  Impl* impl = impl_.get();
  impl_->sink = [impl](const char* data, size_t n) -> Result<void> {
    impl->entries.back().compressed_size += n;
    return impl->Emit(data, n);
  };
}

// Whatever is still buffered is dropped: an archive that was not finished
// is left as it stands.
Writer::~Writer() = default;

Result<void> Writer::CreateEntry(std::string_view name) {
  Impl& w = *impl_;
  if (auto ok = w.CheckNewEntry(name); !ok) return ok;
  if (auto ok = w.CloseEntry(); !ok) return w.FailWith(ok.error());
  if (auto ok = w.BeginEntry(name); !ok) return w.FailWith(ok.error());
  w.entry_open = true;
  return {};
}

Result<void> Writer::Write(const char* data, size_t n) {
  Impl& w = *impl_;
  if (auto ok = w.CheckUsable(); !ok) return ok;
  if (!w.entry_open) return Fail(kErrNoEntry);
  WrittenEntry& entry = w.entries.back();
  entry.crc = Crc32(entry.crc, data, n);
  entry.uncompressed_size += n;
  if (auto ok = w.compressor->Write(data, n, w.sink); !ok) {
    return w.FailWith(ok.error());
  }
  return {};
}

Result<void> Writer::AddPrecompressed(std::string_view name,
                                      std::string_view compressed, uint32_t crc,
                                      uint64_t uncompressed_size) {
  return impl_->AddComplete(
      name, compressed.size(), crc, uncompressed_size,
      [&](Impl& w) { return w.Emit(compressed.data(), compressed.size()); });
}

Result<void> Writer::AddCopied(std::string_view name, const File& source,
                               const VerifiedStream& stream) {
  return impl_->AddComplete(
      name, stream.length, stream.crc32, stream.size,
      [&](Impl& w) -> Result<void> {
        if (!w.copy_buffer) {
          w.copy_buffer =
              std::make_unique_for_overwrite<char[]>(kCopiedStreamBufferSize);
        }
        char* buffer = w.copy_buffer.get();
        uint32_t crc = 0;
        Result<void> copied;
        if (stream.length <= kWriterBufferSize) {
          // A small stream is read whole and checked first, then passed on
          // through the buffer with the records around it. The buffer
          // keeps it for the same stream copied again right after.
          const auto n = static_cast<size_t>(stream.length);
          if (w.copied_source == &source && w.copied_stream == stream) {
            crc = stream.stream_crc32;
          } else {
            w.copied_source = nullptr;
            copied = ReadExactly(source, stream.offset, buffer, n);
            if (copied) crc = Crc32(0, buffer, n);
          }
          if (copied && crc == stream.stream_crc32) {
            w.copied_source = &source;
            w.copied_stream = stream;
            copied = w.Emit(buffer, n);
          }
        } else {
          w.copied_source = nullptr;
          // What is buffered goes first.
          if (auto ok = w.Flush(); !ok) return ok;
          w.written += stream.length;
          copied = CopyRange(source, stream.offset, stream.length, *w.out,
                             {buffer, kCopiedStreamBufferSize},
                             [&crc](const char* data, size_t n) {
                               crc = Crc32(crc, data, n);
                             });
        }
        bool changed = copied && crc != stream.stream_crc32;
        if (!copied) {
          // Cut short since the stream was verified (a file that has grown
          // again by now keeps its read error).
          struct stat st;
          changed =
              fstat(source.fd(), &st) == 0 &&
              static_cast<uint64_t>(st.st_size) < stream.offset + stream.length;
        }
        if (!changed) return copied;
        w.source_changed = true;
        return Fail(source.path() + kErrSourceChanged);
      });
}

bool Writer::source_changed() const { return impl_->source_changed; }

Result<void> Writer::Finish() {
  Impl& w = *impl_;
  if (auto ok = w.CheckUsable(); !ok) return ok;
  if (auto ok = w.CloseEntry(); !ok) return w.FailWith(ok.error());
  uint64_t dir_offset = w.written;
  for (const WrittenEntry& entry : w.entries) {
    if (auto ok = w.WriteCentralRecord(entry); !ok) {
      return w.FailWith(ok.error());
    }
  }
  uint64_t dir_size = w.written - dir_offset;
  if (auto ok = w.WriteEndRecords(dir_offset, dir_size); !ok) {
    return w.FailWith(ok.error());
  }
  if (auto ok = w.Flush(); !ok) return w.FailWith(ok.error());
  w.finished = true;
  return {};
}

}  // namespace inkbinder::zip
