#include "epub/package.h"

#include "xml/decoder.h"

namespace inkbinder::epub {
namespace {

// A "creator" or "contributor": its text and its (last) role attribute.
Result<void> decodeContributor(xml::Decoder& decoder, const xml::Token& start,
                               std::vector<Contributor>* list) {
  Contributor& contributor = list->emplace_back();
  contributor.XMLName = start.name.local;
  if (auto role = start.AttrValue("role")) contributor.Role = *role;
  return decoder.Text(&contributor.Name);
}

Result<void> decodeMetadata(xml::Decoder& decoder, Metadata* metadata) {
  return decoder.Children(
      [&](const xml::Token& child) -> Result<void> {
        const std::string_view name = child.name.local;
        std::string* text = nullptr;
        if (name == "identifier") {
          text = &metadata->ID;
        } else if (name == "title") {
          text = &metadata->Title;
        } else if (name == "description") {
          text = &metadata->Description;
        } else if (name == "publisher") {
          text = &metadata->Publisher;
        } else if (name == "date") {
          text = &metadata->Date;
        } else if (name == "source") {
          text = &metadata->Source;
        } else if (name == "subject") {
          text = &metadata->Subjects.emplace_back();
        } else if (name == "language") {
          text = &metadata->Languages.emplace_back();
        } else if (name == "type") {
          text = &metadata->Types.emplace_back();
        } else if (name == "creator") {
          return decodeContributor(decoder, child, &metadata->Authors);
        } else if (name == "contributor") {
          return decodeContributor(decoder, child, &metadata->Contributors);
        } else {
          return {};
        }
        return decoder.Text(text);
      },
      [](std::string_view element, std::string_view attr) {
        return (element == "creator" || element == "contributor") &&
               attr == "role";
      });
}

Result<void> decodeManifest(xml::Decoder& decoder, Manifest* manifest) {
  return decoder.Children(
      [&](const xml::Token& child) -> Result<void> {
        if (child.name.local != "item") return {};
        ManifestItem& item = manifest->Items.emplace_back();
        item.XMLName = child.name.local;
        if (auto href = child.AttrValue("href")) item.Href = *href;
        if (auto id = child.AttrValue("id")) item.ID = *id;
        if (auto type = child.AttrValue("media-type")) item.MediaType = *type;
        return {};
      },
      [](std::string_view element, std::string_view attr) {
        return element == "item" &&
               (attr == "href" || attr == "id" || attr == "media-type");
      });
}

Result<void> decodeSpine(xml::Decoder& decoder, Spine* spine) {
  return decoder.Children(
      [&](const xml::Token& child) -> Result<void> {
        if (child.name.local != "itemref") return {};
        ItemRef& ref = spine->Refs.emplace_back();
        ref.XMLName = child.name.local;
        if (auto idref = child.AttrValue("idref")) ref.Ref = *idref;
        return {};
      },
      [](std::string_view element, std::string_view attr) {
        return element == "itemref" && attr == "idref";
      });
}

// A second metadata, manifest or spine element decodes into the same
// record: lists grow, single fields change only where it supplies a value.
Result<Package> decodePackage(xml::Decoder& decoder) {
  auto root = decoder.Root("package");
  if (!root) return std::unexpected(root.error());
  Package package;
  package.XMLName = root->name.local;
  auto ok = decoder.Children(
      [&](const xml::Token& child) -> Result<void> {
        const std::string_view name = child.name.local;
        if (name == "metadata") {
          package.Metadata.XMLName = name;
          return decodeMetadata(decoder, &package.Metadata);
        }
        if (name == "manifest") {
          package.Manifest.XMLName = name;
          return decodeManifest(decoder, &package.Manifest);
        }
        if (name == "spine") {
          package.Spine.XMLName = name;
          if (auto direction = child.AttrValue("page-progression-direction")) {
            package.Spine.PageDirection = *direction;
          }
          return decodeSpine(decoder, &package.Spine);
        }
        return {};
      },
      [](std::string_view element, std::string_view attr) {
        return element == "spine" && attr == "page-progression-direction";
      });
  if (!ok) return std::unexpected(ok.error());
  return package;
}

}  // namespace

Result<Package> DecodePackage(std::string_view xml) {
  xml::Decoder decoder(xml);
  return decodePackage(decoder);
}

Result<Package> DecodePackage(xml::Input input) {
  xml::Decoder decoder(std::move(input));
  return decodePackage(decoder);
}

Result<Package> ParseRootfile(const std::string& rootfile) {
  auto input = xml::Input::Open(rootfile);
  if (!input) return std::unexpected(input.error());
  return DecodePackage(*std::move(input));
}

Result<ManifestItem> FindIDInManifest(const Package& package,
                                      std::string_view id) {
  for (const ManifestItem& item : package.Manifest.Items) {
    if (item.ID == id) return item;
  }
  return Fail("no manifest item with id \"" + std::string(id) + "\"");
}

}  // namespace inkbinder::epub
