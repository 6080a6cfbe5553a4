// The pictures of data: URLs, decoded as their bytes go by into one file
// that has no name (it goes once the last page list holding it does), one
// picture after the other, each a piece of the page list. A picture costs
// its decoded bytes on disk and a few dozen bytes in memory; nothing here
// holds a picture or a URL whole.
#ifndef INKBINDER_DATA_PICTURES_H_
#define INKBINDER_DATA_PICTURES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "cbz/page_names.h"
#include "epub/pictures.h"
#include "epub/url.h"

namespace inkbinder {

class DataPictures {
 public:
  // Pictures go into a file made in the directory `dir` when the first
  // comes, and into pieces of `pages`, which keeps that file.
  DataPictures(std::string dir, cbz::Pages& pages);
  DataPictures(const DataPictures&) = delete;
  DataPictures& operator=(const DataPictures&) = delete;

  // Starts the pictures of another document: Find forgets the others.
  void NewDocument();

  // The piece (cbz::Pages::kPiece | n) of this document's picture whose
  // URL is `reference`'s (the same length and hash), if one was decoded.
  std::optional<uint32_t> Find(const epub::PictureReference& reference) const;

  // Decodes the data: URL `reference`, of the document open as `doc`, whose
  // header is `header` (epub::ParseDataUrlHeader), into a new piece, and
  // returns its number (cbz::Pages::kPiece | n); nothing when its body does
  // not decode or decodes to no bytes. Fails with the read error of `doc`
  // or, when the file cannot be made or written, with "open DIR: reason" or
  // "write DIR: reason" (write_failed() then tells).
  Result<std::optional<uint32_t>> Decode(
      const File& doc, const epub::PictureReference& reference,
      const epub::DataUrlHeader& header);

  // Writes the pictures still buffered, so that the pages can be read.
  // Fails with "write DIR: reason".
  Result<void> Finish();

  // Whether the last failure was one of the file, rather than of a
  // document.
  bool write_failed() const { return write_failed_; }

 private:
  struct Seen {
    uint64_t hash;
    uint64_t length;
    uint32_t piece;
  };

  Result<void> Open();
  Result<void> Append(std::string_view bytes);
  // Ends the picture begun at begin_, keeping its first `size` bytes (none
  // drops it).
  Result<void> End(uint64_t size);
  Result<void> Flush();
  // The slot of seen_ for `hash` and `length`: where it is, or where it
  // would go.
  size_t Slot(uint64_t hash, uint64_t length) const;
  void Remember(const epub::PictureReference& reference, uint32_t piece);

  std::string dir_;
  cbz::Pages& pages_;
  std::shared_ptr<File> file_;
  std::string buffer_;  // bytes from flushed_ on, not yet written
  uint64_t flushed_ = 0;
  uint64_t begin_ = 0;  // of the picture being decoded
  bool write_failed_ = false;
  // This document's pictures by URL: open addressing over seen_, at most
  // half full, slots holding an index of seen_ + 1.
  std::vector<Seen> seen_;
  std::vector<uint32_t> slots_;
};

}  // namespace inkbinder

#endif  // INKBINDER_DATA_PICTURES_H_
