#include "epub/package.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "xml/chars.h"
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

// Whether `text` is empty or only XML white space.
bool IsBlank(std::string_view text) { return xml::TrimSpace(text).empty(); }

// Hashes strings and views alike, so that a view finds a key without a copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
template <typename Value>
using IdMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// The titles read so far that may still be the main title: the first that
// is not blank, and each later one with an id of its own until a
// "title-type" meta calls an earlier one "main". Once one is the main title,
// a later title can never be: only those before it are kept, for a meta may
// still call one of them main.
class TitleChoice {
 public:
  // Whether a title with `id` (empty: none) could be kept, so that its
  // text is worth reading.
  bool Wants(std::string_view id) const {
    return !main_ && (titles_.empty() || (!id.empty() && !ids_.contains(id)));
  }
  // A title with `id` and its text.
  void Add(std::string_view id, std::string text) {
    if (IsBlank(text) || !Wants(id)) return;
    Title& title = titles_.emplace_back();
    title.text = std::move(text);
    if (!id.empty()) {
      auto [entry, added] = ids_.try_emplace(
          std::string(id), static_cast<uint32_t>(titles_.size() - 1));
      if (added) title.id = &entry->first;
    }
  }
  // The place of the title `id` refers to, while a meta may still make it
  // the main one.
  std::optional<uint32_t> Find(std::string_view id) const {
    auto entry = ids_.find(id);
    if (entry == ids_.end()) return std::nullopt;
    return entry->second;
  }
  // A "title-type" meta saying `type` of the title at `place` (from Find).
  void Refine(uint32_t place, std::string_view type) {
    if (xml::TrimSpace(type) != "main") return;
    // No later title can be the first main one, and saying so again of
    // this one changes nothing.
    while (titles_.size() > place + 1) {
      Forget(titles_.back());
      titles_.pop_back();
    }
    Forget(titles_[place]);
    main_ = place;
    // Nor is the first title needed in its stead.
    if (place > 0 && titles_.front().id == nullptr) {
      std::string().swap(titles_.front().text);
    }
  }
  // The main title, else the first that is not blank; none when every
  // title was blank.
  std::optional<std::string> Take() {
    if (titles_.empty()) return std::nullopt;
    return std::move(titles_[main_.value_or(0)].text);
  }

 private:
  struct Title {
    const std::string* id = nullptr;  // its key in ids_, while it has one
    std::string text;
  };
  // Drops the id of `title`: no meta can refer to it any more.
  void Forget(Title& title) {
    if (title.id != nullptr) ids_.erase(ids_.find(*title.id));
    title.id = nullptr;
  }

  std::vector<Title> titles_;
  IdMap<uint32_t> ids_;  // a title's id to its place in titles_
  std::optional<uint32_t> main_;
};

// What the metadata's elements say of each other while they are read: the
// ids later metas may refine and what has been seen of the fields kept
// once.
struct MetadataState {
  struct CollectionRef {
    uint32_t index = 0;
    bool typed = false;
    bool positioned = false;
  };
  // People in Metadata::Credited by id, for the metas that give them roles.
  IdMap<uint32_t> people;
  IdMap<CollectionRef> collections;
  TitleChoice titles;
  std::unordered_set<std::string> subjects;
  uint32_t identifier_kinds = 0;  // bit k: one of kind k is kept
  uint32_t source_kinds = 0;
  bool dated = false;
  bool calibre_series = false;
  bool calibre_index = false;
};

// Whether a value of `kind` is new to `seen` (then noted), when only the
// first of each kind is kept.
bool FirstOfKind(int kind, uint32_t& seen) {
  if (kind <= 0 || kind >= 32) return false;
  const uint32_t bit = uint32_t{1} << kind;
  if ((seen & bit) != 0) return false;
  seen |= bit;
  return true;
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

// A "creator" or "contributor" with the bits of its role attribute
// (MetadataKeep::roles). Kept when its role gives bits, when a later meta
// may give it some (it has an id no one before it has), or when it is a
// creator without any role yet, whom a reader takes as the author.
Result<void> decodeCredit(xml::Decoder& decoder, const xml::Token& start,
                          bool creator, const MetadataKeep& keep,
                          std::string& scratch, Credits* credits,
                          MetadataState& state) {
  const std::string_view role = start.AttrValue("role").value_or("");
  const PersonRoles roles{.fields = keep.roles(role) & kRoleFieldBits,
                          .creator = creator,
                          .has_role = !IsBlank(role)};
  const std::string_view id = start.AttrValue("id").value_or("");
  const bool refinable = !id.empty() && !state.people.contains(id);
  if (roles.fields == 0 && !refinable && (roles.has_role || !creator)) {
    return {};
  }
  // The id's view dies with the start tag, which Text reads on from.
  std::string kept_id(refinable ? id : "");
  if (auto ok = decoder.Text(&scratch); !ok) return ok;
  const uint32_t place = credits->Add(scratch, roles);
  if (refinable) state.people.try_emplace(std::move(kept_id), place);
  return {};
}

// A "title": the last one is the title, or with `main_title` each is
// offered to the choice of the main title, its text read only when it may
// be kept.
Result<void> decodeTitle(xml::Decoder& decoder, const xml::Token& start,
                         bool main_title, Metadata* metadata,
                         MetadataState& state) {
  if (!main_title) return decoder.Text(&metadata->Title);
  const std::string_view id = start.AttrValue("id").value_or("");
  if (!state.titles.Wants(id)) return {};
  std::string kept_id(id);
  std::string text;
  if (auto ok = decoder.Text(&text); !ok) return ok;
  state.titles.Add(kept_id, std::move(text));
  return {};
}

// A "meta": calibre's series, a collection, or a refinement of an earlier
// person, title or collection; anything else is skipped.
Result<void> decodeMeta(xml::Decoder& decoder, const xml::Token& start,
                        const MetadataKeep& keep, std::string& scratch,
                        Metadata* metadata, MetadataState& state) {
  const std::string_view name = start.AttrValue("name").value_or("");
  if (name == "calibre:series" || name == "calibre:series_index") {
    bool& seen =
        name == "calibre:series" ? state.calibre_series : state.calibre_index;
    if (seen) return {};
    seen = true;
    (name == "calibre:series" ? metadata->CalibreSeries
                              : metadata->CalibreSeriesIndex) =
        start.AttrValue("content").value_or("");
    return {};
  }
  const std::string_view property = start.AttrValue("property").value_or("");
  if (property == "belongs-to-collection") {
    const auto index = static_cast<uint32_t>(metadata->Collections.size());
    if (auto id = start.AttrValue("id"); id && !id->empty()) {
      state.collections.try_emplace(std::string(*id),
                                    MetadataState::CollectionRef{index});
    }
    return decoder.Text(&metadata->Collections.emplace_back().Name);
  }
  std::string_view target = start.AttrValue("refines").value_or("");
  if (!target.starts_with('#')) return {};
  target.remove_prefix(1);
  if (property == "role") {
    if (keep.roles == nullptr) return {};
    auto person = state.people.find(target);
    if (person == state.people.end()) return {};
    const uint32_t place = person->second;
    if (auto ok = decoder.Text(&scratch); !ok) return ok;
    metadata->Credited.Give(place, keep.roles(scratch) & kRoleFieldBits,
                            !IsBlank(scratch));
    return {};
  }
  if (property == "title-type") {
    if (!keep.main_title) return {};
    const auto place = state.titles.Find(target);
    if (!place) return {};
    if (auto ok = decoder.Text(&scratch); !ok) return ok;
    state.titles.Refine(*place, scratch);
    return {};
  }
  if (property == "collection-type" || property == "group-position") {
    auto collection = state.collections.find(target);
    if (collection == state.collections.end()) return {};
    MetadataState::CollectionRef& ref = collection->second;
    bool& seen = property == "collection-type" ? ref.typed : ref.positioned;
    if (seen) return {};
    seen = true;
    Collection& c = metadata->Collections[ref.index];
    return decoder.Text(property == "collection-type" ? &c.Type : &c.Position);
  }
  return {};
}

// The attributes the metadata's elements are read for: people's roles, and
// what the full ComicInfo.xml needs besides.
bool PersonAttrs(std::string_view element, std::string_view attr) {
  return (element == "creator" || element == "contributor") && attr == "role";
}
bool ComicAttrs(std::string_view element, std::string_view attr) {
  if (element == "creator" || element == "contributor") {
    return attr == "role" || attr == "id";
  }
  if (element == "title") return attr == "id";
  if (element == "meta") {
    return attr == "name" || attr == "content" || attr == "property" ||
           attr == "refines" || attr == "id";
  }
  return element == "identifier" && attr == "scheme";
}
bool PersonAndCoverAttrs(std::string_view element, std::string_view attr) {
  return PersonAttrs(element, attr) ||
         (element == "meta" && (attr == "name" || attr == "content"));
}
bool ItemAttrs(std::string_view element, std::string_view attr) {
  return element == "item" &&
         (attr == "href" || attr == "id" || attr == "media-type");
}
bool ItemAndCoverAttrs(std::string_view element, std::string_view attr) {
  return ItemAttrs(element, attr) ||
         (element == "item" && attr == "properties");
}

Result<void> decodeMetadata(xml::Decoder& decoder, const MetadataKeep& keep,
                            Metadata* metadata, CoverDeclaration* cover) {
  std::string scratch;
  MetadataState state;
  const bool comic = keep.all || keep.comic;
  auto read = decoder.Children(
      [&](const xml::Token& child) -> Result<void> {
        const std::string_view name = child.name.local;
        std::string* text = nullptr;
        if (name == "title") {
          return decodeTitle(decoder, child, comic && keep.main_title, metadata,
                             state);
        } else if (name == "description") {
          text = &metadata->Description;
        } else if (name == "publisher") {
          text = &metadata->Publisher;
        } else if (name == "language") {
          // Only the first language is carried over.
          if (!keep.all && !metadata->Languages.empty()) return {};
          text = &metadata->Languages.emplace_back();
        } else if (name == "creator" || name == "contributor") {
          const bool creator = name == "creator";
          if (comic && keep.roles != nullptr) {
            return decodeCredit(decoder, child, creator, keep, scratch,
                                &metadata->Credited, state);
          }
          return decodeContributor(
              decoder, child, creator, keep, scratch,
              creator ? &metadata->Authors : &metadata->Contributors);
        } else if (name == "meta") {
          if (keep.cover && cover->MetaContent.empty() &&
              child.AttrValue("name") == "cover") {
            cover->MetaContent = child.AttrValue("content").value_or("");
          }
          if (!comic) return {};
          return decodeMeta(decoder, child, keep, scratch, metadata, state);
        } else if (!comic) {
          return {};  // the element is skipped, its text never stored
        } else if (name == "date" && !state.dated) {
          state.dated = true;
          if (auto ok = decoder.Text(&metadata->FirstDate); !ok) return ok;
          if (keep.all) metadata->Date = metadata->FirstDate;
          return {};
        } else if (name == "identifier" || name == "source") {
          const bool identifier = name == "identifier";
          std::string scheme(child.AttrValue("scheme").value_or(""));
          if (auto ok = decoder.Text(&scratch); !ok) return ok;
          if (keep.all)
            (identifier ? metadata->ID : metadata->Source) = scratch;
          if (keep.identifiers != nullptr &&
              !FirstOfKind(
                  keep.identifiers(scratch, scheme),
                  identifier ? state.identifier_kinds : state.source_kinds)) {
            return {};
          }
          if (identifier) {
            metadata->Identifiers.push_back({scratch, std::move(scheme)});
          } else {
            metadata->Sources.push_back(scratch);
          }
          return {};
        } else if (name == "subject") {
          if (!keep.all) {
            if (auto ok = decoder.Text(&scratch); !ok) return ok;
            if (scratch.empty() || !state.subjects.insert(scratch).second) {
              return {};
            }
            metadata->Subjects.push_back(scratch);
            return {};
          }
          text = &metadata->Subjects.emplace_back();
        } else if (!keep.all) {
          return {};
        } else if (name == "date") {
          text = &metadata->Date;
        } else if (name == "type") {
          text = &metadata->Types.emplace_back();
        } else {
          return {};
        }
        return decoder.Text(text);
      },
      comic        ? ComicAttrs
      : keep.cover ? PersonAndCoverAttrs
                   : PersonAttrs);
  if (!read) return read;
  if (auto title = state.titles.Take()) metadata->Title = *std::move(title);
  // No later meta can refine the people of this metadata.
  if (comic && keep.roles != nullptr)
    metadata->Credited.DropThoseWithoutPlace();
  return {};
}

// Whether the white-space separated list `properties` holds `property`.
bool HasProperty(std::string_view properties, std::string_view property) {
  size_t i = 0;
  while (i < properties.size()) {
    const size_t start = properties.find_first_not_of(" \t\n\r", i);
    if (start == std::string_view::npos) return false;
    size_t end = properties.find_first_of(" \t\n\r", start);
    if (end == std::string_view::npos) end = properties.size();
    if (properties.substr(start, end - start) == property) return true;
    i = end;
  }
  return false;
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

Result<void> decodeManifest(xml::Decoder& decoder, const MetadataKeep& keep,
                            Manifest* manifest, CoverDeclaration* cover,
                            SpineState& state) {
  return decoder.Children(
      [&](const xml::Token& child) -> Result<void> {
        if (child.name.local != "item") return {};
        const std::string_view id = child.AttrValue("id").value_or("");
        const size_t items = manifest->Items.size();
        manifest->Items.Add(id, child.AttrValue("href").value_or(""),
                            child.AttrValue("media-type").value_or(""));
        if (state.dropped && manifest->Items.size() != items) {
          state.read_again = true;
        }
        if (keep.cover && cover->ImageItem.empty() &&
            HasProperty(child.AttrValue("properties").value_or(""),
                        "cover-image")) {
          cover->ImageItem = id;
        }
        return {};
      },
      keep.cover ? ItemAndCoverAttrs : ItemAttrs);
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
          return decodeMetadata(decoder, keep, &package.Metadata,
                                &package.Cover);
        }
        if (name == "manifest") {
          package.Manifest.XMLName = name;
          auto ok = decodeManifest(decoder, keep, &package.Manifest,
                                   &package.Cover, state);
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

std::string_view TakeField(std::string_view& rest) {
  uint64_t size = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(rest.front());
    rest.remove_prefix(1);
    size |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  std::string_view text = rest.substr(0, size);
  rest.remove_prefix(text.size());
  return text;
}

uint32_t Credits::Add(std::string_view name, const PersonRoles& roles) {
  AppendLength(names_, name.size());
  names_ += name;
  roles_.push_back((roles.fields & kRoleFieldBits) |
                   (roles.creator ? kCreator : 0) |
                   (roles.has_role ? kHasRole : 0));
  return static_cast<uint32_t>(roles_.size() - 1);
}

void Credits::Give(uint32_t place, uint32_t fields, bool has_role) {
  roles_[place] |= (fields & kRoleFieldBits) | (has_role ? kHasRole : 0);
}

void Credits::DropThoseWithoutPlace() {
  auto placed = [](uint32_t bits) {
    return (bits & kRoleFieldBits) != 0 ||
           ((bits & kCreator) != 0 && (bits & kHasRole) == 0);
  };
  if (std::all_of(roles_.begin(), roles_.end(), placed)) return;
  std::string names;
  std::vector<uint32_t> roles;
  std::string_view rest = names_;
  for (const uint32_t bits : roles_) {
    const std::string_view name = TakeField(rest);
    if (!placed(bits)) continue;
    AppendLength(names, name.size());
    names += name;
    roles.push_back(bits);
  }
  names_ = std::move(names);
  roles_ = std::move(roles);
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
