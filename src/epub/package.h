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

// Takes one packed field (a little-endian base-128 length, then that many
// bytes) off the front of `rest`, which must hold it, and returns its bytes.
std::string_view TakeField(std::string_view& rest);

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

// What the roles given to one person say (MetadataKeep::roles).
struct PersonRoles {
  uint32_t fields = 0;    // the bits its roles give
  bool creator = false;   // a "creator", else a "contributor"
  bool has_role = false;  // whether any role that is not blank was given
};

// The people the roles of MetadataKeep::roles are kept for: creators and
// contributors together in document order, each with the bits of every
// role given to it. A person costs the bytes of its name, one or two more
// and four for its roles, however many roles refine it.
class Credits {
 public:
  // Adds a person and returns its place in the list.
  uint32_t Add(std::string_view name, const PersonRoles& roles);
  // Adds `fields` to the person at `place` (< size()); `has_role` adds
  // that a role was given.
  void Give(uint32_t place, uint32_t fields, bool has_role);
  // Drops everyone whose roles give no bits, but creators given no role at
  // all: once no meta can give them any, they have no place.
  void DropThoseWithoutPlace();
  size_t size() const { return roles_.size(); }
  bool empty() const { return roles_.empty(); }
  // Calls `visit(name, roles)` for each person in order.
  template <typename Visit>
  void ForEach(Visit visit) const;

  bool operator==(const Credits&) const = default;

 private:
  // The bits of roles_ beside the fields.
  static constexpr uint32_t kCreator = uint32_t{1} << 31;
  static constexpr uint32_t kHasRole = uint32_t{1} << 30;

  std::string names_;            // each a length and its bytes
  std::vector<uint32_t> roles_;  // fields, kCreator and kHasRole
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

struct Metadata {
  std::string XMLName;
  std::string ID;                      // "identifier"
  std::string Title;  // the last "title", or the main one (MetadataKeep)
  std::string Description;             // "description"
  std::vector<std::string> Subjects;   // each "subject"
  People Authors;                      // each "creator" (see MetadataKeep)
  std::string Publisher;               // "publisher"
  std::vector<std::string> Languages;  // each "language"
  std::string Date;                    // "date"
  People Contributors;                 // each "contributor" (idem)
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
  Credits Credited;  // people and their roles, with MetadataKeep::roles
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

// The bits a person's role gives (within kRoleFieldBits), 0 for none.
using RoleFields = uint32_t (*)(std::string_view role);
// The bits a RoleFields may use: bits 0 to 29.
inline constexpr uint32_t kRoleFieldBits = (uint32_t{1} << 30) - 1;

// What a decode keeps of the metadata. The manifest and the spine are kept
// whole either way.
struct MetadataKeep {
  // Every field; otherwise only the title, description, publisher, first
  // language and the people `people` accepts.
  bool all = true;
  PersonFilter people = nullptr;  // null: everyone
  // With `all` false, also the first date, the distinct subjects that are
  // not empty, collections, calibre's series and, of the identifiers and
  // sources, the first of each kind `identifiers` gives (all of them when
  // it is null).
  bool comic = false;
  IdentifierKind identifiers = nullptr;
  // With `comic` or `all`, when given: people go into Metadata::Credited
  // instead of Authors and Contributors (`people` is not asked), each with
  // the bits of its role attribute and of every "role" meta refining it;
  // only those are kept whose roles give bits, or creators without a role
  // (and, while the metadata is read, people with an id a meta may refine).
  RoleFields roles = nullptr;
  // With `comic` or `all`: Title is the book's main title instead of the
  // last: the first title that a "title-type" meta calls "main" (white
  // space around the word aside), else the first; a title that is empty or
  // only white space is passed over. Of the titles, only those a later meta
  // may still make the main one are kept while the metadata is read.
  bool main_title = false;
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
  while (!rest.empty()) {
    std::string_view role = TakeField(rest);
    std::string_view name = TakeField(rest);
    visit(name, role);
  }
}

template <typename Visit>
void Credits::ForEach(Visit visit) const {
  std::string_view rest = names_;
  for (const uint32_t bits : roles_) {
    visit(TakeField(rest), PersonRoles{.fields = bits & kRoleFieldBits,
                                       .creator = (bits & kCreator) != 0,
                                       .has_role = (bits & kHasRole) != 0});
  }
}

}  // namespace inkbinder::epub

#endif  // INKBINDER_EPUB_PACKAGE_H_
