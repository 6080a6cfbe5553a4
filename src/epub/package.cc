#include "epub/package.h"

#include <functional>
#include <limits>

#include "xml/decoder.h"

namespace inkbinder::epub {
namespace {

// Appends `size` as a little-endian base-128 number.
void AppendLength(std::string& out, size_t size) {
  while (size >= 0x80) {
    out += static_cast<char>((size & 0x7F) | 0x80);
    size >>= 7;
  }
  out += static_cast<char>(size);
}

// A "creator" or "contributor": its text and its (last) role attribute,
// unless `keep` turns the person away.
Result<void> decodeContributor(xml::Decoder& decoder, const xml::Token& start,
                               bool creator, const MetadataKeep& keep,
                               std::string& scratch, People* list) {
  const std::string_view role = start.AttrValue("role").value_or("");
  if (keep.people != nullptr && !keep.people(creator, role)) return {};
  // The role's view dies with the start tag, which Text reads on from.
  std::string kept_role(role);
  if (auto ok = decoder.Text(&scratch); !ok) return ok;
  list->Add(scratch, kept_role);
  return {};
}

Result<void> decodeMetadata(xml::Decoder& decoder, const MetadataKeep& keep,
                            Metadata* metadata) {
  std::string scratch;
  return decoder.Children(
      [&](const xml::Token& child) -> Result<void> {
        const std::string_view name = child.name.local;
        std::string* text = nullptr;
        if (name == "title") {
          text = &metadata->Title;
        } else if (name == "description") {
          text = &metadata->Description;
        } else if (name == "publisher") {
          text = &metadata->Publisher;
        } else if (name == "language") {
          // Only the first language is carried over.
          if (!keep.all && !metadata->Languages.empty()) return {};
          text = &metadata->Languages.emplace_back();
        } else if (name == "creator") {
          return decodeContributor(decoder, child, true, keep, scratch,
                                   &metadata->Authors);
        } else if (name == "contributor") {
          return decodeContributor(decoder, child, false, keep, scratch,
                                   &metadata->Contributors);
        } else if (!keep.all) {
          return {};  // the element is skipped, its text never stored
        } else if (name == "identifier") {
          text = &metadata->ID;
        } else if (name == "date") {
          text = &metadata->Date;
        } else if (name == "source") {
          text = &metadata->Source;
        } else if (name == "subject") {
          text = &metadata->Subjects.emplace_back();
        } else if (name == "type") {
          text = &metadata->Types.emplace_back();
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

// How far a decode has gone, as far as the spine's entries depend on it.
struct SpineState {
  // Whether a manifest element has been read: an entry that then finds no
  // item is not kept, for only a later manifest could give it one.
  bool manifest_read = false;
  // Whether an entry was left out so.
  bool dropped = false;
  // Whether a later manifest added an item after that: the spine is then
  // read again, once the whole manifest is known.
  bool read_again = false;
};

Result<void> decodeManifest(xml::Decoder& decoder, Manifest* manifest,
                            SpineState& state) {
  return decoder.Children(
      [&](const xml::Token& child) -> Result<void> {
        if (child.name.local != "item") return {};
        const size_t items = manifest->Items.size();
        manifest->Items.Add(child.AttrValue("id").value_or(""),
                            child.AttrValue("href").value_or(""),
                            child.AttrValue("media-type").value_or(""));
        if (state.dropped && manifest->Items.size() != items) {
          state.read_again = true;
        }
        return {};
      },
      [](std::string_view element, std::string_view attr) {
        return element == "item" &&
               (attr == "href" || attr == "id" || attr == "media-type");
      });
}

// Once a manifest has been read, an entry that finds no item costs
// nothing: if a later manifest gives it one, the spine is read again.
Result<void> decodeSpine(xml::Decoder& decoder, Package* package,
                         SpineState& state) {
  ManifestItems& items = package->Manifest.Items;
  return decoder.Children(
      [&](const xml::Token& child) -> Result<void> {
        if (child.name.local != "itemref") return {};
        const std::string_view id = child.AttrValue("idref").value_or("");
        if (!state.manifest_read) {
          package->Spine.Refs.push_back(items.Intern(id));
        } else if (auto n = items.Number(id); n && items.ItemOf(*n)) {
          package->Spine.Refs.push_back(*n);
        } else {
          state.dropped = true;
        }
        return {};
      },
      [](std::string_view element, std::string_view attr) {
        return element == "itemref" && attr == "idref";
      });
}

// A second metadata, manifest or spine element decodes into the same
// record: lists grow, single fields change only where it supplies a value.
// With `spine_only`, only the spine's entries are read, into `package`
// whose manifest is complete.
Result<void> decodeInto(xml::Decoder& decoder, const MetadataKeep& keep,
                        bool spine_only, SpineState& state, Package& package) {
  auto root = decoder.Root("package");
  if (!root) return std::unexpected(root.error());
  package.XMLName = root->name.local;
  return decoder.Children(
      [&](const xml::Token& child) -> Result<void> {
        const std::string_view name = child.name.local;
        if (name == "spine") {
          package.Spine.XMLName = name;
          if (auto direction = child.AttrValue("page-progression-direction")) {
            package.Spine.PageDirection = *direction;
          }
          return decodeSpine(decoder, &package, state);
        }
        if (spine_only) return {};
        if (name == "metadata") {
          package.Metadata.XMLName = name;
          return decodeMetadata(decoder, keep, &package.Metadata);
        }
        if (name == "manifest") {
          package.Manifest.XMLName = name;
          auto ok = decodeManifest(decoder, &package.Manifest, state);
          state.manifest_read = true;
          return ok;
        }
        return {};
      },
      [](std::string_view element, std::string_view attr) {
        return element == "spine" && attr == "page-progression-direction";
      });
}

Result<Package> decodePackage(xml::Decoder& decoder, const MetadataKeep& keep) {
  Package package;
  SpineState state;
  if (auto ok = decodeInto(decoder, keep, false, state, package); !ok) {
    return std::unexpected(ok.error());
  }
  if (!state.read_again) return package;
  // An entry left out may find an item of a later manifest: the spine is
  // read again against the whole manifest, where an entry that finds
  // nothing is left out for good. Only such books read their document
  // twice.
  auto input = decoder.input().Reopen();
  if (!input) return std::unexpected(input.error());
  xml::Decoder again(*std::move(input));
  package.Spine.Refs.clear();
  state = SpineState{.manifest_read = true};
  if (auto ok = decodeInto(again, keep, true, state, package); !ok) {
    return std::unexpected(ok.error());
  }
  return package;
}

}  // namespace

People::People(const std::vector<Contributor>& list) {
  for (const Contributor& person : list) Add(person.Name, person.Role);
}

void People::Add(std::string_view name, std::string_view role) {
  AppendLength(data_, role.size());
  data_ += role;
  AppendLength(data_, name.size());
  data_ += name;
  ++count_;
}

std::vector<Contributor> People::List() const {
  std::vector<Contributor> list;
  ForEach([&](std::string_view name, std::string_view role) {
    list.push_back(Contributor{std::string(name), std::string(role)});
  });
  return list;
}

size_t ManifestItems::Slot(std::string_view id) const {
  const size_t mask = index_.size() - 1;
  for (size_t slot = std::hash<std::string_view>{}(id)&mask;;
       slot = (slot + 1) & mask) {
    const uint32_t entry = index_[slot];
    if (entry == 0) return slot;
    const IdEntry& e = ids_[entry - 1];
    if (Text(e.offset, e.id_size) == id) return slot;
  }
}

void ManifestItems::Grow() {
  // At most half full, so that probes stay short.
  if (2 * (ids_.size() + 1) <= index_.size()) return;
  std::vector<uint32_t> old;
  old.swap(index_);
  index_.assign(std::max<size_t>(16, 2 * old.size()), 0);
  for (uint32_t entry : old) {
    if (entry == 0) continue;
    const IdEntry& e = ids_[entry - 1];
    index_[Slot(Text(e.offset, e.id_size))] = entry;
  }
}

uint32_t ManifestItems::Intern(std::string_view id) {
  Grow();
  const size_t slot = Slot(id);
  if (index_[slot] != 0) return index_[slot] - 1;
  IdEntry& e = ids_.emplace_back();
  e.offset = text_.size();
  e.id_size = id.size();
  text_ += id;
  index_[slot] = static_cast<uint32_t>(ids_.size());
  return static_cast<uint32_t>(ids_.size() - 1);
}

void ManifestItems::Add(std::string_view id, std::string_view href,
                        std::string_view media_type) {
  const uint32_t n = Intern(id);
  IdEntry& e = ids_[n];
  if (e.has_item) return;  // only the first item of an id can be found
  // The item's fields follow its id in text_; an id first named by the
  // spine is stored again with them.
  if (e.offset + e.id_size != text_.size()) {
    e.offset = text_.size();
    text_ += id;
  }
  text_ += href;
  text_ += media_type;
  e.href_size = href.size();
  e.type_size = media_type.size();
  e.has_item = true;
  items_.push_back(n);
}

std::optional<uint32_t> ManifestItems::Number(std::string_view id) const {
  if (index_.empty()) return std::nullopt;
  const uint32_t entry = index_[Slot(id)];
  if (entry == 0) return std::nullopt;
  return entry - 1;
}

std::string_view ManifestItems::Id(uint32_t n) const {
  return Text(ids_[n].offset, ids_[n].id_size);
}

std::optional<ManifestItemView> ManifestItems::ItemOf(uint32_t n) const {
  if (n >= ids_.size() || !ids_[n].has_item) return std::nullopt;
  const IdEntry& e = ids_[n];
  return ManifestItemView{
      .Href = Text(e.offset + e.id_size, e.href_size),
      .ID = Text(e.offset, e.id_size),
      .MediaType = Text(e.offset + e.id_size + e.href_size, e.type_size)};
}

ManifestItem ManifestItems::operator[](size_t i) const {
  const ManifestItemView item = *ItemOf(items_[i]);
  return ManifestItem{.Href = std::string(item.Href),
                      .ID = std::string(item.ID),
                      .MediaType = std::string(item.MediaType)};
}

Result<Package> DecodePackage(std::string_view xml, const MetadataKeep& keep) {
  xml::Decoder decoder(xml);
  return decodePackage(decoder, keep);
}

Result<Package> DecodePackage(xml::Input input, const MetadataKeep& keep) {
  xml::Decoder decoder(std::move(input));
  return decodePackage(decoder, keep);
}

Result<Package> ParseRootfile(const std::string& rootfile,
                              const MetadataKeep& keep) {
  auto input = xml::Input::Open(rootfile);
  if (!input) return std::unexpected(input.error());
  return DecodePackage(*std::move(input), keep);
}

Result<ManifestItem> FindIDInManifest(const Package& package,
                                      std::string_view id) {
  const ManifestItems& items = package.Manifest.Items;
  if (auto n = items.Number(id)) {
    if (auto item = items.ItemOf(*n)) {
      return ManifestItem{.Href = std::string(item->Href),
                          .ID = std::string(item->ID),
                          .MediaType = std::string(item->MediaType)};
    }
  }
  return Fail("no manifest item with id \"" + std::string(id) + "\"");
}

}  // namespace inkbinder::epub
