/*
 * Decodes a container document as a stream and picks the package document's path out of it.
 * FetchRootfile opens the file and hands its input to DecodeContainer, whose two overloads differ
 * only in where the decoder reads from. The decoder keeps the position in the document, so the
 * nested helpers share one by reference.
 */
#include "epub/container.h"

#include "base/path.h"
#include "xml/decoder.h"

namespace inkbinder::epub {
namespace {

constexpr char kNoRootfile[] = "No rootfile found in this file.";

Result<void> decodeRootfiles(xml::Decoder& decoder, Rootfiles* rootfiles) {
  return decoder.Children(
      [&](const xml::Token& child) -> Result<void> {
        if (child.name.local != "rootfile") return {};
        Rootfile& rootfile = rootfiles->Items.emplace_back();
        rootfile.XMLName = child.name.local;
        // A rootfile without the attribute still takes its place in the list with an empty Path,
        // so it can be the first one, which FetchRootfile uses.
        if (auto path = child.AttrValue("full-path")) rootfile.Path = *path;
        return {};
      },
      [](std::string_view element, std::string_view attr) {
        return element == "rootfile" && attr == "full-path";
      });
}

Result<Container> decodeContainer(xml::Decoder& decoder) {
  auto root = decoder.Root("container");
  if (!root) return std::unexpected(root.error());
  Container container;
  container.XMLName = root->name.local;
  auto ok = decoder.Children(
      [&](const xml::Token& child) -> Result<void> {
        // A repeated rootfiles element adds to the same list, while a rootfile directly under the
        // root is passed over.
        if (child.name.local != "rootfiles") return {};
        return decodeRootfiles(decoder, &container.Rootfiles);
      },
      [](std::string_view, std::string_view) { return false; });
  if (!ok) return std::unexpected(ok.error());
  return container;
}

}  // namespace

Result<Container> DecodeContainer(std::string_view xml) {
  xml::Decoder decoder(xml);
  return decodeContainer(decoder);
}

Result<Container> DecodeContainer(xml::Input input) {
  xml::Decoder decoder(std::move(input));
  return decodeContainer(decoder);
}

Result<std::string> FetchRootfile(const std::string& dir) {
  const std::string containerPath =
      path::Join({dir, "META-INF", "container.xml"});
  auto input = xml::Input::Open(containerPath);
  if (!input) return std::unexpected(input.error());
  auto container = DecodeContainer(*std::move(input));
  if (!container) return std::unexpected(container.error());
  const std::vector<Rootfile>& items = container->Rootfiles.Items;
  if (items.empty()) return Fail(kNoRootfile);
  // Join also cleans the path, so ".." is resolved before the check: "../outside.opf" under
  // /b/book becomes /b/outside.opf.
  std::string rootfile = path::Join({dir, items.front().Path});
  // A full-path that climbs out of the book is no usable rootfile.
  if (!path::IsInside(rootfile, dir)) return Fail(kNoRootfile);
  return rootfile;
}

}  // namespace inkbinder::epub
