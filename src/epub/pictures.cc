/*
 * Walks the markup of a document and hands the caller's visitor a reference for each picture
 * element that is to be shown. html::ReadMarkup drives a PictureReader: StartTag resets the state
 * for an element, StartValue picks where an attribute value goes, ValueText collects it piece by
 * piece, EndValue closes it, and EndStartTag decides what to report once the attributes are known.
 * Kept text is capped, so a reference also carries the full length, a hash and the raw position.
 * ReadReferenceBack uses that position to stream the whole value again from the same document.
 */
#include "epub/pictures.h"

#include <string>

#include "base/limits.h"

namespace inkbinder::epub {
namespace {

// These are the 64-bit FNV-1a parameters; the product is meant to wrap modulo 2^64.
constexpr uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr uint64_t kFnvPrime = 1099511628211ULL;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

// A reference attribute of the element being read.
struct Slot {
  bool set = false;
  std::string value;
  uint64_t length = 0;
  uint64_t hash = kFnvOffset;
  uint64_t raw_offset = 0;
  uint64_t raw_length = 0;

  // The raw position may stay stale here: StartValue and EndValue overwrite it before set becomes
  // true, and Report ignores a slot that is not set.
  void Clear() {
    set = false;
    value.clear();
    length = 0;
    hash = kFnvOffset;
  }
  // Only the kept text is capped; length and hash cover every byte, so long references with the
  // same beginning can still be told apart. With a cap of 8, for instance, pieces of 5 and 6 bytes
  // keep 5 + 3 bytes but give a length of 11. The hash runs byte by byte, so it does not depend on
  // how the value is split into pieces.
  void Add(std::string_view text) {
    if (value.size() < kMaxKeptReference) {
      value.append(text.substr(0, kMaxKeptReference - value.size()));
    }
    length += text.size();
    for (char c : text)
      hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
  }
};

// What the markup tells, kept as far as the pictures need it: which
// element shows which reference, outside `head`, and the fallback of an
// `object` that shows a picture left out.
class PictureReader : public html::MarkupVisitor {
 public:
  // Only a reference to the visitor is held, so the visitor must outlive the reader.
  explicit PictureReader(const PictureVisitor& visit) : visit_(visit) {}

  void Start(html::Encoding encoding) override { encoding_ = encoding; }
  bool StartTag(std::string_view name) override;
  bool StartValue(std::string_view attr, uint64_t raw) override;
  void ValueText(std::string_view text) override;
  void EndValue(uint64_t raw) override;
  void EndStartTag(std::string_view name, bool self_closing) override;
  void EndTag(std::string_view name) override;

 private:
  bool Report(PictureElement element, const Slot& slot);

  const PictureVisitor& visit_;
  html::Encoding encoding_ = html::Encoding::kUtf8;
  // Whether the element being read is one that may show a picture, and
  // what the value being read goes into: a Slot, or type_.
  bool wanted_ = false;
  Slot* slot_ = nullptr;
  bool in_type_ = false;
  Slot src_, data_, href_, prefixed_href_;
  std::string type_;
  bool type_set_ = false;
  bool in_head_ = false;
  // Open `object` elements inside one that shows a picture, itself
  // counted: their content is fallback, not shown.
  size_t hidden_ = 0;
};

bool PictureReader::StartTag(std::string_view name) {
  const std::string_view local = html::LocalName(name);
  wanted_ = local == "img" || local == "image" || local == "object" ||
            local == "embed" || local == "input";
  if (!wanted_) return false;
  src_.Clear();
  data_.Clear();
  href_.Clear();
  prefixed_href_.Clear();
  type_.clear();
  type_set_ = false;
  return true;
}

bool PictureReader::StartValue(std::string_view attr, uint64_t raw) {
  slot_ = nullptr;
  in_type_ = false;
  const std::string_view local = html::LocalName(attr);
  const bool prefixed = local.size() != attr.size();
  // The first of an attribute given twice counts.
  if (local == "src" && !prefixed) {
    if (!src_.set) slot_ = &src_;
  } else if (local == "data" && !prefixed) {
    if (!data_.set) slot_ = &data_;
  } else if (local == "href") {
    // Prefixed and plain forms have separate slots, so EndStartTag can prefer the plain one
    // whichever comes first in the tag.
    Slot& slot = prefixed ? prefixed_href_ : href_;
    if (!slot.set) slot_ = &slot;
  } else if (local == "type" && !prefixed && !type_set_) {
    in_type_ = true;
    type_set_ = true;
  }
  if (slot_ != nullptr) {
    slot_->Clear();
    slot_->raw_offset = raw;
  }
  return slot_ != nullptr || in_type_;
}

void PictureReader::ValueText(std::string_view text) {
  if (slot_ != nullptr) {
    slot_->Add(text);
  } else if (type_.size() < kMaxKeptType) {
    type_.append(text.substr(0, kMaxKeptType - type_.size()));
  }
}

void PictureReader::EndValue(uint64_t raw) {
  if (slot_ != nullptr) {
    // An empty value also counts as set, so it is reported and blocks a later duplicate.
    slot_->set = true;
    // Both offsets count from the same origin: a value starting at 120 and ending at 131 has a raw
    // length of 11.
    slot_->raw_length = raw - slot_->raw_offset;
  }
  slot_ = nullptr;
  in_type_ = false;
}

// Returns false when the attribute was absent, otherwise the visitor's own answer. Only `object`
// uses the result.
bool PictureReader::Report(PictureElement element, const Slot& slot) {
  if (!slot.set) return false;
  PictureReference reference{.element = element,
                             .value = slot.value,
                             .length = slot.length,
                             .hash = slot.hash,
                             .type = type_,
                             .raw_offset = slot.raw_offset,
                             .raw_length = slot.raw_length,
                             .encoding = encoding_};
  return visit_(reference);
}

void PictureReader::EndStartTag(std::string_view name, bool self_closing) {
  const std::string_view local = html::LocalName(name);
  // This comes before the wanted_ test because neither `head` nor `body` is a picture element. A
  // `body` start tag also ends a head that was never closed.
  if (local == "head") {
    in_head_ = !self_closing;
  } else if (local == "body") {
    in_head_ = false;
  }
  if (!wanted_ || in_head_) return;
  wanted_ = false;
  if (hidden_ > 0) {
    // Nested objects are counted so that the right end tag ends the fallback: a reported object
    // gives 1, one inside it 2, and the first end tag returns to 1, still hidden. A self-closing
    // one has no end tag to balance it.
    if (local == "object" && !self_closing) ++hidden_;
    return;
  }
  if (local == "img") {
    Report(PictureElement::kImg, src_);
  } else if (local == "image") {
    Report(PictureElement::kImage, href_.set ? href_ : prefixed_href_);
  } else if (local == "object") {
    // If the visitor refuses the object or it has no data, hidden_ stays 0 and pictures in its
    // content are reported in its place.
    if (Report(PictureElement::kObject, data_) && !self_closing) hidden_ = 1;
  } else if (local == "embed") {
    Report(PictureElement::kEmbed, src_);
  } else if (local == "input") {
    // The comparison ignores ASCII case and whitespace, so " IMAGE " matches; an input without a
    // type gives an empty string and is not reported.
    std::string type;
    for (char c : type_) {
      if (!IsSpace(c)) type += Lower(c);
    }
    if (type == "image") Report(PictureElement::kInput, src_);
  }
}

void PictureReader::EndTag(std::string_view name) {
  const std::string_view local = html::LocalName(name);
  if (local == "head") {
    // The test for hidden_ > 0 keeps a stray end tag, or that of an unreported object, from
    // wrapping the unsigned counter.
    in_head_ = false;
  } else if (local == "object" && hidden_ > 0) {
    --hidden_;
  }
}

}  // namespace

void ReadPictures(std::string_view doc, const PictureVisitor& visit) {
  PictureReader reader(visit);
  html::ReadMarkup(doc, reader);
}

// The reader lives for one call, so no head or fallback state carries over between documents.
// Unlike the in-memory overload, this one passes on a failure from reading the file.
Result<void> ReadPictures(const File& file, const PictureVisitor& visit,
                          size_t buffer_size) {
  PictureReader reader(visit);
  return html::ReadMarkup(file, reader, {.buffer_size = buffer_size});
}

// The document must be the one the reference came from, since the raw offset and length mean
// nothing in another.
Result<void> ReadReferenceBack(std::string_view doc,
                               const PictureReference& reference,
                               const ReferenceSink& sink) {
  return html::ReadValueBack(doc, reference.encoding, reference.raw_offset,
                             reference.raw_length, sink);
}

Result<void> ReadReferenceBack(const File& file,
                               const PictureReference& reference,
                               const ReferenceSink& sink) {
  return html::ReadValueBack(file, reference.encoding, reference.raw_offset,
                             reference.raw_length, sink);
}

}  // namespace inkbinder::epub
