// META-INF/container.xml: the records it decodes into and FetchRootfile,
// which finds the package document of an unpacked EPUB. Only the first
// rootfile's path is used; media types and other rootfiles are ignored.
#ifndef INKBINDER_EPUB_CONTAINER_H_
#define INKBINDER_EPUB_CONTAINER_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "xml/input.h"

namespace inkbinder::epub {

struct Rootfile {
  std::string XMLName;
  std::string Path;  // attribute "full-path"
};

struct Rootfiles {
  std::vector<Rootfile> Items;  // each child "rootfile"
};

struct Container {
  std::string XMLName;
  epub::Rootfiles Rootfiles;  // child "rootfiles"
};

// Decodes a container document. Fails with the XML decoder's error, e.g.
// "EOF" or "expected element type <container> but have <x>".
Result<Container> DecodeContainer(std::string_view xml);
// The same, reading the document through `input`; fails also with its read
// error.
Result<Container> DecodeContainer(xml::Input input);

// The path of the package document: `dir` joined with the first rootfile's
// full-path. The document is read once, through a fixed buffer. Fails with
// the read or decode error of
// DIR/META-INF/container.xml, or "No rootfile found in this file." when it
// names no rootfile or one outside `dir`.
Result<std::string> FetchRootfile(const std::string& dir);

}  // namespace inkbinder::epub

#endif  // INKBINDER_EPUB_CONTAINER_H_
