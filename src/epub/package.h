// The package document (OPF): metadata, manifest and spine records,
// ParseRootfile to decode it and FindIDInManifest to look items up. Only
// the fields below are decoded; everything else in the document is skipped.
#ifndef INKBINDER_EPUB_PACKAGE_H_
#define INKBINDER_EPUB_PACKAGE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "xml/input.h"

namespace inkbinder::epub {

// A "creator" or "contributor" element.
struct Contributor {
  std::string XMLName;
  std::string Name;  // character data
  std::string Role;  // attribute "role" (any prefix)
};

struct Metadata {
  std::string XMLName;
  std::string ID;                         // "identifier"
  std::string Title;                      // "title"
  std::string Description;                // "description"
  std::vector<std::string> Subjects;      // each "subject"
  std::vector<Contributor> Authors;       // each "creator"
  std::string Publisher;                  // "publisher"
  std::vector<std::string> Languages;     // each "language"
  std::string Date;                       // "date"
  std::vector<Contributor> Contributors;  // each "contributor"
  std::vector<std::string> Types;         // each "type"
  std::string Source;                     // "source"
};

struct ManifestItem {
  std::string XMLName;
  std::string Href;       // attribute "href"
  std::string ID;         // attribute "id"
  std::string MediaType;  // attribute "media-type"
};

struct Manifest {
  std::string XMLName;
  std::vector<ManifestItem> Items;  // each "item"
};

struct ItemRef {
  std::string XMLName;
  std::string Ref;  // attribute "idref"
};

struct Spine {
  std::string XMLName;
  std::string PageDirection;  // attribute "page-progression-direction"
  std::vector<ItemRef> Refs;  // each "itemref"
};

struct Package {
  std::string XMLName;
  epub::Metadata Metadata;  // child "metadata"
  epub::Manifest Manifest;  // child "manifest"
  epub::Spine Spine;        // child "spine"
};

// Decodes a package document. Fails with the XML decoder's error.
Result<Package> DecodePackage(std::string_view xml);
// The same, reading the document through `input`; fails also with its read
// error.
Result<Package> DecodePackage(xml::Input input);

// Reads and decodes the package document at `rootfile`, once, through a
// fixed buffer: only the records below are kept. Fails with the read
// error ("open PATH: ...", "read PATH: is a directory") or the decode error.
Result<Package> ParseRootfile(const std::string& rootfile);

// The first manifest item whose ID equals `id` byte for byte. Fails when
// there is none (the text is never shown to users).
Result<ManifestItem> FindIDInManifest(const Package& package,
                                      std::string_view id);

}  // namespace inkbinder::epub

#endif  // INKBINDER_EPUB_PACKAGE_H_
