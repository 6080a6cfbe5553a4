#include "data_pictures.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "base/limits.h"

namespace inkbinder {
namespace {

constexpr mode_t kDataFileMode = 0600;
// The name a file gets for a moment where the system makes no file without
// one (O_TMPFILE unsupported): mkstemp(3) replaces the X's, and the name
// goes at once.
constexpr std::string_view kNamedTemplate = "/.pictures-XXXXXX";
// Mixes a length into a 64-bit hash for the table's slot.
constexpr uint64_t kMix = 0x9E3779B97F4A7C15ULL;

}  // namespace

DataPictures::DataPictures(std::string dir, cbz::Pages& pages)
    : dir_(std::move(dir)), pages_(pages) {}

void DataPictures::NewDocument() {
  // Not clear(): that would keep what a large document took, for every
  // document after it.
  if (!seen_.empty()) {
    seen_ = {};
    slots_ = {};
  }
}

size_t DataPictures::Slot(uint64_t hash, uint64_t length) const {
  const size_t mask = slots_.size() - 1;
  for (size_t slot = static_cast<size_t>((hash ^ length * kMix) & mask);;
       slot = (slot + 1) & mask) {
    const uint32_t entry = slots_[slot];
    if (entry == 0) return slot;
    const Seen& seen = seen_[entry - 1];
    if (seen.hash == hash && seen.length == length) return slot;
  }
}

std::optional<uint32_t> DataPictures::Find(
    const epub::PictureReference& reference) const {
  if (slots_.empty()) return std::nullopt;
  const uint32_t entry = slots_[Slot(reference.hash, reference.length)];
  if (entry == 0) return std::nullopt;
  return seen_[entry - 1].piece;
}

void DataPictures::Remember(const epub::PictureReference& reference,
                            uint32_t piece) {
  seen_.push_back(Seen{reference.hash, reference.length, piece});
  if (2 * seen_.size() > slots_.size()) {
    slots_.assign(std::max<size_t>(16, 2 * slots_.size()), 0);
    for (size_t i = 0; i < seen_.size(); ++i) {
      slots_[Slot(seen_[i].hash, seen_[i].length)] =
          static_cast<uint32_t>(i + 1);
    }
    return;
  }
  slots_[Slot(reference.hash, reference.length)] =
      static_cast<uint32_t>(seen_.size());
}

Result<void> DataPictures::Open() {
  // A file without a name is never seen by anyone, and cannot be left
  // behind, whatever ends the run.
  auto file = File::Open(dir_, O_TMPFILE | O_RDWR | O_CLOEXEC, kDataFileMode);
  if (!file &&
      (file.error().errnum == EOPNOTSUPP || file.error().errnum == EISDIR ||
       file.error().errnum == EINVAL)) {
    std::string name = dir_ + std::string(kNamedTemplate);
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      file = std::unexpected(SystemError("open", name, errno));
    } else {
      ::unlink(name.c_str());
      file = File(fd, dir_);
    }
  }
  if (!file) return std::unexpected(file.error());
  file_ = std::make_shared<File>(*std::move(file));
  pages_.PieceFile = file_;
  return {};
}

Result<void> DataPictures::Flush() {
  if (buffer_.empty()) return {};
  if (auto written = file_->WriteAll(buffer_.data(), buffer_.size());
      !written) {
    return written;
  }
  flushed_ += buffer_.size();
  buffer_.clear();
  return {};
}

Result<void> DataPictures::Append(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() < kDataPictureWrite) return {};
  return Flush();
}

Result<void> DataPictures::End(uint64_t size) {
  const uint64_t end = begin_ + size;
  if (end >= flushed_) {
    buffer_.resize(static_cast<size_t>(end - flushed_));
  } else {
    // What was written past the end is written over by the next picture.
    buffer_.clear();
    if (::lseek(file_->fd(), static_cast<off_t>(end), SEEK_SET) < 0) {
      return std::unexpected(SystemError("write", dir_, errno));
    }
    flushed_ = end;
  }
  begin_ = end;
  return {};
}

Result<std::optional<uint32_t>> DataPictures::Decode(
    const File& doc, const epub::PictureReference& reference,
    const epub::DataUrlHeader& header) {
  write_failed_ = false;
  // A failure of the file, rather than of the document.
  auto file_failed = [this](const Error& error) {
    write_failed_ = true;
    return std::unexpected(error);
  };
  if (!file_) {
    if (auto opened = Open(); !opened) return file_failed(opened.error());
  }
  epub::DataUrlBody body(header.base64);
  std::string bytes;
  bool decodes = true;
  Result<void> written;
  // Hands the body's characters on; stops reading once nothing more can
  // come of them.
  auto feed = [&](std::string_view piece) -> Result<void> {
    bytes.clear();
    decodes = body.Feed(piece, &bytes);
    if (written) written = Append(bytes);
    if (!written || !decodes) return Fail("");
    return {};
  };
  Result<void> read;
  if (reference.whole()) {
    (void)feed(std::string_view(reference.value).substr(header.data_offset));
  } else {
    uint64_t skipped = 0;  // of the header
    read = epub::ReadReferenceBack(
        doc, reference, [&](std::string_view piece) -> Result<void> {
          if (skipped < header.data_offset) {
            const size_t n = static_cast<size_t>(
                std::min<uint64_t>(piece.size(), header.data_offset - skipped));
            piece.remove_prefix(n);
            skipped += n;
          }
          return feed(piece);
        });
  }
  std::optional<uint64_t> size;
  if (written && decodes) {
    bytes.clear();
    size = body.Finish(&bytes);
    written = Append(bytes);
  }
  if (!written) return file_failed(written.error());
  // A body that could not be read, does not decode or decodes to nothing
  // is dropped.
  const bool whole = read || !decodes;
  const uint64_t offset = begin_;
  if (auto ended = End(whole ? size.value_or(0) : 0); !ended) {
    return file_failed(ended.error());
  }
  if (!whole) return std::unexpected(read.error());
  if (size.value_or(0) == 0) return std::nullopt;
  const std::string extension = epub::PictureExtension(header.media_type);
  auto known =
      std::find(pages_.Extensions.begin(), pages_.Extensions.end(), extension);
  if (known == pages_.Extensions.end()) {
    known = pages_.Extensions.insert(known, extension);
  }
  pages_.Pieces.push_back(cbz::Pages::Piece{
      .offset = offset,
      .size = *size,
      .extension = static_cast<uint8_t>(known - pages_.Extensions.begin())});
  const uint32_t piece =
      cbz::Pages::kPiece | static_cast<uint32_t>(pages_.Pieces.size() - 1);
  Remember(reference, piece);
  return piece;
}

Result<void> DataPictures::Finish() {
  if (!file_) return {};
  if (auto flushed = Flush(); !flushed) {
    write_failed_ = true;
    return flushed;
  }
  return {};
}

}  // namespace inkbinder
