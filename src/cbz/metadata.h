// ComicInfo.xml: the record, its mapping from the package metadata
// (contributor roles by MARC relator code) and its serialisation, byte for
// byte, as the last entry of the CBZ. The default document carries no
// dates or subjects; the full one follows the ComicInfo schema's order and
// carries what comic servers read.
#ifndef INKBINDER_CBZ_METADATA_H_
#define INKBINDER_CBZ_METADATA_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cbz/image.h"
#include "epub/package.h"
#include "zip/writer.h"

namespace inkbinder::cbz {

enum class ComicPageType : int32_t { Story = 0, FrontCover = 1 };

// "Story" or "FrontCover".
std::string_view String(ComicPageType type);

struct ComicPage {
  int32_t Image = 0;  // page index, from 0
  std::string Type;   // page type name
};

// The page list: page 0 is the FrontCover, every later one a Story. Only
// the count is kept; the pages are made as they are asked for.
struct ComicPages {
  int32_t Count = 0;

  int32_t size() const { return Count; }
  ComicPage operator[](int32_t i) const;
};

struct ComicInfo {
  std::string Xsi;
  std::string Xsd;
  std::string Title;
  std::string Description;  // written as "Summary"
  std::string Series;
  std::string Notes;
  int32_t Year = 0;
  int32_t Month = 0;
  int32_t Day = 0;
  std::string Language;  // written as "LanguageISO"
  int32_t PageCount = 0;
  ComicPages Pages;
  std::string Publisher;
  std::string Writer;
  std::string Penciller;
  std::string Letterer;
  std::string CoverArtist;
  std::string Editor;

  // The full document (GenerateFullMetadata): elements in the schema's
  // order, those without a value left out; Year, Month and Day 0 when not
  // given. Letterer is not written.
  bool Full = false;
  std::string Number;
  std::string Colorist;
  std::string Translator;
  std::string Genre;
  std::string Web;
  std::string Manga;
  std::string Gtin;
  std::vector<PageFacts> Facts;  // one per page, or none
};

// Whether a person with `role` (empty: none) gets a place in ComicInfo.xml:
// a creator without a role, or anyone whose role is one of the MARC relator
// codes below. The package document keeps no one else.
bool HasComicRole(bool creator, std::string_view role);

// Maps the package metadata, the page entry names and the series option
// (empty: none) into a ComicInfo record; the package's texts are moved
// into it. Cannot fail.
ComicInfo GenerateMetadata(epub::Package package,
                           const std::vector<std::string>& imgs,
                           std::string_view series);

// The bit of the comic role a relator code gives in the full ComicInfo.xml
// (epub::RoleFields): 1 << ComicRoleOf(role), or 0 when it gives none.
uint32_t ComicRoleBit(std::string_view role);

// The kind of identifier or source the full document may use
// (epub::IdentifierKind): 1 for a web URL, 2 for an ISBN, else 0.
int ComicIdentifierKind(std::string_view value, std::string_view scheme);

// What a package decode keeps for the full document.
epub::MetadataKeep FullComicKeep();

// The full record, from a package decoded with FullComicKeep: the title
// (the book's main title), summary as plain text, publisher and language,
// the people by every role they are given, the series and its number,
// date, genre, web address, reading direction, GTIN and each page's facts
// (`facts`, one per page, or empty). Cannot fail.
ComicInfo GenerateFullMetadata(epub::Package package,
                               const std::vector<std::string>& imgs,
                               std::vector<PageFacts> facts,
                               std::string_view series);

// The ComicInfo.xml document: declaration, tab-indented elements, escaped
// text, no final line feed.
std::string SerializeComicInfo(const ComicInfo& metadata);

// Stores the document as the entry "ComicInfo.xml", made and written piece
// by piece, never whole. Fails with the writer's error.
Result<void> WriteMetadata(const ComicInfo& metadata, zip::Writer& writer);

}  // namespace inkbinder::cbz

#endif  // INKBINDER_CBZ_METADATA_H_
