// The page list and the names of the pages in the CBZ: each page file held
// once with the pages as numbers of those files (or of pieces of a file the
// program wrote itself), and each page's entry named by its position in
// reading order ("01.jpg", "02.png", ...) with the page's own extension.
// Nothing here opens a file.
#ifndef INKBINDER_CBZ_PAGE_NAMES_H_
#define INKBINDER_CBZ_PAGE_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"

namespace inkbinder::cbz {

// The page list: each page file once, and the pages in reading order as
// numbers of those files, so that a file listed many times is held once.
// A page may also be a piece of one file the program wrote itself (the
// pictures of data: URLs, decoded one after the other), which costs its
// place and size.
struct Pages {
  // Bytes of PieceFile, and the extension of their entry's name.
  struct Piece {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint8_t extension = 0;  // in Extensions
  };
  // Marks an entry of Order that numbers a piece rather than a file.
  static constexpr uint32_t kPiece = uint32_t{1} << 31;

  std::vector<std::string> Paths;  // each page file once, by first mention
  std::vector<uint32_t> Order;     // one per page: its file in Paths, or
                                   // kPiece | its piece in Pieces
  std::vector<Piece> Pieces;
  std::vector<std::string> Extensions;  // of the pieces, each once
  // The file the pieces lie in, open for reading at any offset (it may
  // have no name, and then goes with its last holder).
  std::shared_ptr<const File> PieceFile;
  // Set when the last page is known not to open, with the error opening it
  // gives; its path is then empty.
  std::optional<Error> LastPageError;

  size_t size() const { return Order.size(); }
  bool empty() const { return Order.empty(); }
  // Whether page `i` is a piece.
  bool IsPiece(size_t i) const { return (Order[i] & kPiece) != 0; }
  // The piece of page `i`, which must be one.
  const Piece& PieceOf(size_t i) const { return Pieces[Order[i] & ~kPiece]; }
  // The file of page `i`: for a piece, the name PieceFile is known by.
  const std::string& operator[](size_t i) const;
  // The extension of page `i`'s entry name: its file's, or its piece's.
  std::string Extension(size_t i) const;
  // The entry name of page `i` (PageEntryName).
  std::string EntryName(size_t i) const;
  // Every page's file in reading order (a piece as operator[] names it).
  std::vector<std::string> List() const;
  // The pages `paths` lists, equal paths sharing one number.
  static Pages Of(const std::vector<std::string>& paths);
};

// The number of decimal digits of `n` (1 for 0).
int getNumberOfNumbers(size_t n);

// The entry name of page `index` (from 0) of `count` pages at `path`: the
// number index + 1 zero-padded to getNumberOfNumbers(count) digits, then the
// extension of `path`.
std::string PageEntryName(size_t index, size_t count, const std::string& path);
// The same with the extension given as it is (".png", or empty).
std::string NumberedEntryName(size_t index, size_t count,
                              std::string_view extension);

}  // namespace inkbinder::cbz

#endif  // INKBINDER_CBZ_PAGE_NAMES_H_
