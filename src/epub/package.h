// The package document (OPF): metadata, manifest and spine records,
// ParseRootfile to decode it and FindIDInManifest to look items up. Only
// the fields below are decoded; everything else in the document is skipped,
// and what a record keeps grows with what a later step can use, not with
// the document: repeated ids, ignored elements and white space cost nothing.
#ifndef INKBINDER_EPUB_PACKAGE_H_
#define INKBINDER_EPUB_PACKAGE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "xml/input.h"

namespace inkbinder::epub {

// A "creator" or "contributor" element.
struct Contributor {
  std::string Name;  // character data
  std::string Role;  // attribute "role" (any prefix), the last one

  bool operator==(const Contributor&) const = default;
};

// People in document order, packed one after the other into one string
// (each a length-prefixed role and name), so that a person costs the bytes
// of its name and role plus two or three.
class People {
 public:
  People() = default;
  People(const std::vector<Contributor>& list);  // NOLINT: a list converts

  void Add(std::string_view name, std::string_view role);
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Calls `visit(name, role)` for each person in order.
  template <typename Visit>
  void ForEach(Visit visit) const;
  // Every person as a record (tests and checks).
  std::vector<Contributor> List() const;

  bool operator==(const People&) const = default;

 private:
  std::string data_;
  size_t count_ = 0;
};

// An "identifier" element.
struct Identifier {
  std::string Value;   // character data
  std::string Scheme;  // attribute "scheme" (any prefix)

  bool operator==(const Identifier&) const = default;
};

// A "belongs-to-collection" meta and what the metas refining it say.
struct Collection {
  std::string Name;      // character data
  std::string Type;      // the first "collection-type" refining it
  std::string Position;  // the first "group-position" refining it

  bool operator==(const Collection&) const = default;
};

// The first "role" meta refining a person who has no role attribute.
struct RefinedRole {
  bool Creator = false;  // in Authors, else in Contributors
  uint32_t Index = 0;    // the person's place in that list
  std::string Role;      // character data

  bool operator==(const RefinedRole&) const = default;
};

struct Metadata {
  std::string XMLName;
  std::string ID;                      // "identifier"
  std::string Title;                   // "title"
  std::string Description;             // "description"
  std::vector<std::string> Subjects;   // each "subject"
  People Authors;                      // each "creator"
  std::string Publisher;               // "publisher"
  std::vector<std::string> Languages;  // each "language"
  std::string Date;                    // "date"
  People Contributors;                 // each "contributor"
  std::vector<std::string> Types;      // each "type"
  std::string Source;                  // "source"

  // What only the full ComicInfo.xml carries (MetadataKeep::comic). A meta
  // refines an element that comes before it, as EPUB writers place them.
  std::string FirstDate;                  // the first "date"
  std::vector<Identifier> Identifiers;    // "identifier"s (see MetadataKeep)
  std::vector<std::string> Sources;       // "source"s (see MetadataKeep)
  std::vector<Collection> Collections;    // each "belongs-to-collection" meta
  std::string CalibreSeries;              // the first meta "calibre:series"
  std::string CalibreSeriesIndex;         // the first "calibre:series_index"
  std::vector<RefinedRole> RefinedRoles;  // by person, in document order
};

struct ManifestItem {
  static constexpr std::string_view XMLName = "item";
  std::string Href;       // attribute "href"
  std::string ID;         // attribute "id"
  std::string MediaType;  // attribute "media-type"

  bool operator==(const ManifestItem&) const = default;
};

// The same fields, pointing into a ManifestItems list.
struct ManifestItemView {
  std::string_view Href;
  std::string_view ID;
  std::string_view MediaType;
};

// The manifest's items and the ids the spine names. Only the first item of
// an id can ever be found, so a later item with the same id is not kept.
// Ids are numbered in the order they are first seen, by an item or by a
// spine entry that comes before any manifest; the spine keeps these
// numbers. An entry read after a manifest is only looked up. All
// text lies in one string and an index finds ids in constant time: an
// item costs its bytes plus a few dozen.
class ManifestItems {
 public:
  // Adds an item unless an earlier one has its id.
  void Add(std::string_view id, std::string_view href,
           std::string_view media_type);
  // The number of `id`, given to it now when it is new.
  uint32_t Intern(std::string_view id);
  // The number of `id`, if it has one.
  std::optional<uint32_t> Number(std::string_view id) const;
  // The id numbered `n` (n < ids()).
  std::string_view Id(uint32_t n) const;
  // The item of the id numbered `n`, if there is one.
  std::optional<ManifestItemView> ItemOf(uint32_t n) const;
  // How many ids are numbered.
  size_t ids() const { return ids_.size(); }

  // The items kept, in document order.
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  ManifestItem operator[](size_t i) const;

 private:
  struct IdEntry {
    size_t offset = 0;  // of the id; the href and media type follow it
    size_t id_size = 0;
    size_t href_size = 0;
    size_t type_size = 0;
    bool has_item = false;
  };
  std::string_view Text(size_t offset, size_t size) const {
    return std::string_view(text_).substr(offset, size);
  }
  // The slot of `id` in index_: its entry number + 1, or 0 where it would
  // go.
  size_t Slot(std::string_view id) const;
  void Grow();

  std::string text_;
  std::vector<IdEntry> ids_;
  std::vector<uint32_t> items_;  // id numbers with an item, in order
  std::vector<uint32_t> index_;  // open addressing: id number + 1, or 0
};

struct Manifest {
  std::string XMLName;
  ManifestItems Items;  // each "item"
};

struct Spine {
  std::string XMLName;
  std::string PageDirection;  // attribute "page-progression-direction"
  // Each "itemref": its "idref", numbered in the manifest's Items. An entry
  // whose id has no item in the whole manifest is left out when it comes
  // after a manifest element, so that it costs nothing; one before any is
  // kept.
  std::vector<uint32_t> Refs;
};

// The cover picture a book declares, kept only when MetadataKeep::cover
// asks for it: the first of each declaration, one id each.
struct CoverDeclaration {
  // The id of the first manifest item whose "properties" list
  // "cover-image" (EPUB 3).
  std::string ImageItem;
  // The "content" of the first metadata <meta name="cover"> (EPUB 2).
  std::string MetaContent;

  bool operator==(const CoverDeclaration&) const = default;
};

struct Package {
  std::string XMLName;
  epub::Metadata Metadata;  // child "metadata"
  epub::Manifest Manifest;  // child "manifest"
  epub::Spine Spine;        // child "spine"
  CoverDeclaration Cover;
};

// Whether a person with `role` (empty when it has none) is kept; `creator`
// tells a "creator" from a "contributor".
using PersonFilter = bool (*)(bool creator, std::string_view role);

// The kind of an identifier or source with `scheme` (empty for a source or
// when it has none), 1 to 31, or 0 for one not kept.
using IdentifierKind = int (*)(std::string_view value, std::string_view scheme);

// What a decode keeps of the metadata. The manifest and the spine are kept
// whole either way.
struct MetadataKeep {
  // Every field; otherwise only the title, description, publisher, first
  // language and the people `people` accepts.
  bool all = true;
  PersonFilter people = nullptr;  // null: everyone
  // With `all` false, also the first date, the distinct subjects that are
  // not empty, collections, calibre's series, refined roles and, of the
  // identifiers and sources, the first of each kind `identifiers` gives
  // (all of them when it is null).
  bool comic = false;
  IdentifierKind identifiers = nullptr;
  // The cover declarations too (Package::Cover).
  bool cover = false;
};

// Decodes a package document. When a spine entry left out finds an item
// in a later manifest, the spine is read again from the document's start.
// Fails with the XML decoder's error.
Result<Package> DecodePackage(std::string_view xml,
                              const MetadataKeep& keep = {});
// The same, reading the document through `input`; fails also with its read
// error, or "dup PATH: reason" when it cannot be read again.
Result<Package> DecodePackage(xml::Input input, const MetadataKeep& keep = {});

// Reads and decodes the package document at `rootfile`, once (twice for
// the spine DecodePackage reads again), through a fixed buffer: only the
// records below are kept. Fails with the read
// error ("open PATH: ...", "read PATH: is a directory") or the decode error.
Result<Package> ParseRootfile(const std::string& rootfile,
                              const MetadataKeep& keep = {});

// The first manifest item whose ID equals `id` byte for byte. Fails when
// there is none (the text is never shown to users).
Result<ManifestItem> FindIDInManifest(const Package& package,
                                      std::string_view id);

template <typename Visit>
void People::ForEach(Visit visit) const {
  std::string_view rest = data_;
  // Each field is a little-endian base-128 length, then its bytes.
  auto field = [&rest] {
    uint64_t size = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(rest.front());
      rest.remove_prefix(1);
      size |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) break;
    }
    std::string_view text = rest.substr(0, size);
    rest.remove_prefix(size);
    return text;
  };
  while (!rest.empty()) {
    std::string_view role = field();
    std::string_view name = field();
    visit(name, role);
  }
}

}  // namespace inkbinder::epub

#endif  // INKBINDER_EPUB_PACKAGE_H_
