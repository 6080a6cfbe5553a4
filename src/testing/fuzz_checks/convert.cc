#include "convert.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "base/read_at.h"
#include "cbz/image.h"
#include "cbz/metadata.h"
#include "cbz/picture_size.h"
#include "epub/container.h"
#include "epub/package.h"
#include "pages.h"
#include "testing/failing_allocation.h"
#include "testing/fuzz_checks.h"
#include "testing/fuzz_checks/common.h"
#include "testing/fuzz_checks/entry_reads.h"
#include "testing/peak_memory.h"
#include "testing/scoped_tmpdir.h"
#include "unzip.h"
#include "xml/tokenizer.h"
#include "zip/reader.h"

namespace inkbinder::testing {
namespace {

using fuzz::CheckErrorLength;
using fuzz::EntryOutcome;
using fuzz::kMaxTotalOutput;
using fuzz::Quoted;
using fuzz::ReadEntry;

namespace fs = std::filesystem;

// A scratch directory nested a few levels below a private base, so that a
// write that climbs out of it lands somewhere the check looks.
struct Scratch {
  static constexpr const char* kChain[] = {"a", "b", "c"};
  std::string base;
  std::string work;

  Scratch() {
    const char* env = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(env != nullptr && *env != '\0' ? env : "/tmp") +
        "/inkbinder-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    base = tmpl;
    std::string dir = base;
    for (const char* part : kChain) dir += std::string("/") + part;
    work = dir + "/work";
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) std::abort();
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  // "" when base, a, b and c each still hold just the next one.
  std::string CheckChain() const {
    std::string dir = base;
    std::vector<std::string> expected(std::begin(kChain), std::end(kChain));
    expected.push_back("work");
    for (const std::string& next : expected) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename() != next) {
          return "written outside the scratch directory: " + e.path().string();
        }
      }
      if (ec) return "cannot list " + dir + ": " + ec.message();
      dir += "/" + next;
    }
    return "";
  }

  void Clear() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(work, ec)) {
      std::error_code ignored;
      fs::remove_all(e.path(), ignored);
    }
  }
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

bool IsExtractionDirName(const std::string& name) {
  return name.size() > 4 && name.starts_with("epub") &&
         std::all_of(name.begin() + 4, name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The bytes of page `i`: its file, or its piece.
std::string PageBytes(const cbz::Pages& pages, size_t i) {
  if (!pages.IsPiece(i)) return ReadWholeFile(pages[i]).value_or("");
  const cbz::Pages::Piece& piece = pages.PieceOf(i);
  return ReadRange(*pages.PieceFile, piece.offset,
                   static_cast<size_t>(piece.size))
      .value_or("");
}

// A full ComicInfo.xml: a well-formed document with one Page element per
// page and the picture size of each read again from the page's bytes.
std::string CheckFullComicInfo(std::string_view doc, const cbz::Pages& pages) {
  xml::Tokenizer tokenizer(doc);
  size_t page = 0;
  for (;;) {
    auto token = tokenizer.Next();
    if (!token) return "full ComicInfo.xml: " + token.error().message;
    if (token->kind == xml::TokenKind::kEnd) break;
    if (token->kind != xml::TokenKind::kStartElement ||
        token->name.local != "Page") {
      continue;
    }
    if (page >= pages.size()) return "full ComicInfo.xml: too many pages";
    const auto size = cbz::ReadPictureSize(PageBytes(pages, page));
    const std::string width =
        size ? std::to_string(size->width) : std::string();
    if (token->AttrValue("ImageWidth").value_or("") != width) {
      return "full ComicInfo.xml: page " + std::to_string(page) +
             " has another width than its picture";
    }
    ++page;
  }
  if (page != pages.size()) return "full ComicInfo.xml: pages missing";
  return "";
}

// A finished CBZ: one entry per page of `pages`, named by position with the
// page's extension and holding the page's bytes, then ComicInfo.xml
// (checked further when `full`).
std::string CheckCbz(const std::string& path, const cbz::Pages& pages,
                     bool full) {
  auto reader = zip::Reader::Open(path);
  if (!reader) return "output is no archive: " + reader.error().message;
  const std::span<const zip::Entry> entries = reader->entries();
  if (entries.size() != pages.size() + 1 ||
      entries.back().name() != "ComicInfo.xml") {
    return "output holds " + std::to_string(entries.size()) + " entries for " +
           std::to_string(pages.size()) + " pages, or no ComicInfo.xml last";
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool page = i < pages.size();
    if (page && entries[i].name() != pages.EntryName(i)) {
      return "page entry " + Quoted(entries[i].name()) + " misnamed";
    }
    uint64_t budget = kMaxTotalOutput;
    EntryOutcome outcome;
    if (auto fault = ReadEntry(*reader, entries[i], 64 * 1024, page || full,
                               &budget, &outcome);
        !fault.empty()) {
      return "output: " + fault;
    }
    if (outcome.error || !outcome.ended) {
      return "output entry " + Quoted(entries[i].name()) + " unreadable";
    }
    if (page && outcome.data != PageBytes(pages, i)) {
      return "page entry " + Quoted(entries[i].name()) + " does not hold " +
             Quoted(pages[i]);
    }
    if (!page && full) return CheckFullComicInfo(outcome.data, pages);
  }
  return "";
}

// What a run finds at its output path when the input's length is odd; a
// failed run must leave it exactly so, a successful one keeps its mode.
constexpr char kOldOutput[] = "an older archive";
constexpr mode_t kOldOutputMode = 0640;

// `message` with each extraction directory under `tmp` named "$E". A path
// under it cut for its length was cut where the directory's own length
// put the cut: what it shows becomes "$E…" and its length the length
// after the directory, so that runs in directories of other lengths
// compare equal.
std::string WithoutExtractionDir(std::string message, const std::string& tmp) {
  const std::string prefix = tmp + "/epub";
  const std::string mark = "\u2026 (";
  for (size_t at = 0; (at = message.find(prefix, at)) != std::string::npos;) {
    size_t end = at + prefix.size();
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') {
      ++end;
    }
    const size_t dir = end - at;
    message.replace(at, dir, "$E");
    at += 2;
    const size_t cut = message.find(mark, at);
    if (cut == std::string::npos) continue;
    size_t digits = cut + mark.size();
    uint64_t length = 0;
    while (digits < message.size() && message[digits] >= '0' &&
           message[digits] <= '9') {
      length = length * 10 + static_cast<uint64_t>(message[digits] - '0');
      ++digits;
    }
    if (!message.substr(digits).starts_with(" bytes)") || length < dir) {
      continue;
    }
    message.replace(at, digits - at, mark + std::to_string(length - dir));
  }
  return message;
}

// How a run ended, as compared between the two ways of converting.
struct Ending {
  int code = 0;
  std::string message;
  std::string output;
  bool operator==(const Ending&) const = default;
};

Ending EndingOf(const std::optional<ConvertFailure>& failure,
                const std::string& output, const std::string& tmp) {
  if (!failure) return Ending{0, "", ReadWholeFile(output).value_or("")};
  return Ending{failure->code,
                WithoutExtractionDir(failure->error.message, tmp),
                ReadWholeFile(output).value_or("")};
}

// One book in this many is converted again with an allocation failing.
constexpr uint64_t kFailingAllocationOneIn = 8;

// FNV-1a of `data`: which book is converted again, and where it fails.
uint64_t HashOf(std::string_view data) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Converts `input` again, with `options`, in a folder of its own beside the
// scratch directory's work (over the old output when `hadOutput`), the `nth`
// allocation failing. The run must end as `normal` did, the one without
// the failure, or fail as a run out of memory does: 66 or 73, "...: cannot
// allocate memory", the output as it was and nothing but the extraction
// directory beside it.
std::string CheckFailingAllocation(const Scratch& scratch,
                                   const std::string& input,
                                   const ConvertOptions& options,
                                   bool hadOutput, const Ending& normal,
                                   uint64_t nth) {
  const std::string dir = scratch.work + "/oom";
  if (mkdir(dir.c_str(), 0700) != 0) std::abort();
  const std::string output = dir + "/book.cbz";
  if (hadOutput) {
    std::error_code ec;
    fs::copy_file(scratch.work + "/book.cbz", output, ec);
    if (ec) std::abort();
  }
  const std::string old = ReadWholeFile(output).value_or("");
  std::optional<ConvertFailure> failure;
  {
    ScopedTmpdir tmpdir(dir.c_str());
    FailingAllocation failing(nth);
    failure = convert(input, output, "", options);
  }
  Ending ending = EndingOf(failure, output, dir);
  // Named as the output of the run without the failure.
  const std::string normalOutput = scratch.work + "/book.cbz";
  for (size_t at = 0;
       (at = ending.message.find(output, at)) != std::string::npos;
       at += normalOutput.size()) {
    ending.message.replace(at, output.size(), normalOutput);
  }
  const std::string at = " (allocation " + std::to_string(nth) + " failing)";
  size_t extractionDirs = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (IsExtractionDirName(name) && e.is_directory()) {
      ++extractionDirs;
    } else if (name != "book.cbz") {
      return "left " + Quoted(name) + " beside the output" + at;
    }
  }
  fs::remove_all(dir, ec);
  if (ending == normal) return "";
  if (!failure) return "succeeds otherwise than without the failure" + at;
  if (failure->code != kExitNoInput && failure->code != kExitCantCreate) {
    return "failure status " + std::to_string(failure->code) + at;
  }
  if (!failure->error.message.ends_with(": cannot allocate memory")) {
    return "fails otherwise than without the failure: " +
           Quoted(failure->error.message) + at;
  }
  if (ending.output != old) return "failure changed the output" + at;
  if (extractionDirs > 1) return "failure left extraction directories" + at;
  return "";
}

// What the README lets a run use: 64 MiB, plus twice the bytes of the
// values that go into ComicInfo.xml, 128 bytes for each page, ZIP entry and
// manifest item, and 64 bytes and its name for each entry.
constexpr size_t kMemoryBase = 64 << 20;
constexpr size_t kValueCopies = 2;
constexpr size_t kPerRecord = 128;
constexpr size_t kPerEntry = 64;
// ComicInfo.xml's values beyond the package's: the fixed ones, and each
// page's number and type, at most.
constexpr size_t kFixedValues = 256;
constexpr size_t kValuesPerPage = 32;

// The bound for the book `input`, whose entries `again` holds as far as
// they unpack: what its package document asks for when it can be read
// there, and what its entries ask for when it opens. Without options the
// values are counted one by one; with them, the document that the run
// would write is made (every page with the largest facts) and counted
// whole, markup included.
size_t MemoryBound(const std::string& input, const std::string& again,
                   const ConvertOptions& options) {
  size_t bound = kMemoryBase;
  if (auto reader = zip::Reader::Open(input)) {
    for (const zip::Entry& f : reader->entries()) {
      bound += kPerRecord + kPerEntry + f.name().size();
    }
  }
  auto rootfile = epub::FetchRootfile(again);
  if (!rootfile) return bound;
  if (options.all_pages || options.full_comicinfo) {
    auto package = epub::ParseRootfile(*rootfile, MetadataKeepFor(options));
    if (!package) return bound;
    const std::string rootdir = path::Dir(*rootfile);
    size_t pages = package->Spine.Refs.size();
    if (options.all_pages) {
      auto pictures = PictureList(*package, rootdir, again);
      pages = pictures ? pictures->size() : 0;
    }
    const size_t items = package->Manifest.Items.size();
    const std::vector<std::string> imgs(pages, "00000000.jpeg");
    const cbz::PageFacts largest{
        .bytes = UINT64_MAX,
        .size = cbz::PictureSize{.width = INT32_MAX, .height = INT32_MAX}};
    const cbz::ComicInfo comic =
        options.full_comicinfo
            ? cbz::GenerateFullMetadata(
                  *std::move(package), imgs,
                  std::vector<cbz::PageFacts>(pages, largest), "")
            : cbz::GenerateMetadata(*std::move(package), imgs, "");
    return bound + kValueCopies * cbz::SerializeComicInfo(comic).size() +
           kPerRecord * (pages + items);
  }
  auto package = epub::ParseRootfile(
      *rootfile, {.all = false, .people = cbz::HasComicRole});
  if (!package) return bound;
  const epub::Metadata& m = package->Metadata;
  size_t values = kFixedValues + 2 * m.Title.size() + m.Description.size() +
                  m.Publisher.size() +
                  (m.Languages.empty() ? 0 : m.Languages[0].size());
  // Each person's name and role, and a separator.
  for (const epub::People* people : {&m.Authors, &m.Contributors}) {
    people->ForEach([&](std::string_view name, std::string_view role) {
      values += name.size() + role.size() + 2;
    });
  }
  const size_t pages = package->Spine.Refs.size();
  values += kValuesPerPage * pages;
  return bound + kValueCopies * values +
         kPerRecord * (pages + package->Manifest.Items.size());
}

std::string CheckConvertIn(const Scratch& scratch, std::string_view data) {
  const std::string input = scratch.work + "/book.epub";
  const std::string output = scratch.work + "/book.cbz";
  {
    auto in = File::Open(input, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!in || !in->WriteAll(data.data(), data.size())) std::abort();
  }
  const bool hadOutput = data.size() % 2 == 1;
  if (hadOutput) {
    auto out = File::Open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!out || !out->WriteAll(kOldOutput, sizeof kOldOutput - 1) ||
        fchmod(out->fd(), kOldOutputMode) != 0) {
      std::abort();
    }
  }

  // Two books in five take every picture their pages show, two in seven
  // the full ComicInfo.xml, both runs alike.
  ConvertOptions options;
  options.all_pages = data.size() % 5 >= 3;
  options.full_comicinfo = data.size() % 7 >= 5;

  // One book in three is also converted with the whole book unpacked
  // first, in a folder of its own removed before the run checked here: both
  // must end alike, with the same bytes.
  std::optional<Ending> unpackedFirst;
  if (data.size() % 3 == 0) {
    const std::string seq = scratch.work + "/seq";
    if (mkdir(seq.c_str(), 0700) != 0) std::abort();
    const std::string seqOutput = seq + "/book.cbz";
    if (hadOutput) {
      std::error_code ec;
      fs::copy_file(output, seqOutput, ec);
      if (ec) std::abort();
    }
    ConvertOptions sequential = options;
    sequential.unpack_first = true;
    std::optional<ConvertFailure> seqFailure;
    {
      ScopedTmpdir tmpdir(seq.c_str());
      seqFailure = convert(input, seqOutput, "", sequential);
    }
    unpackedFirst = EndingOf(seqFailure, seqOutput, seq);
    std::error_code ec;
    fs::remove_all(seq, ec);
  }

  std::optional<ConvertFailure> failure;
  uint64_t allocations = 0;
  size_t peak = 0;
  {
    ScopedTmpdir tmpdir(scratch.work.c_str());
    FailingAllocation counting(0);
    const PeakMemory memory;
    failure = convert(input, output, "", options);
    allocations = counting.count();
    if (memory.measuring()) peak = memory.Growth();
  }
  // One book in some is converted again, one of the allocations that run
  // made failing.
  if (const uint64_t hash = HashOf(data);
      hash % kFailingAllocationOneIn == 0 && allocations > 0) {
    if (auto fault = CheckFailingAllocation(
            scratch, input, options, hadOutput,
            EndingOf(failure, output, scratch.work),
            1 + hash / kFailingAllocationOneIn % allocations);
        !fault.empty()) {
      return fault;
    }
  }
  if (unpackedFirst &&
      EndingOf(failure, output, scratch.work) != *unpackedFirst) {
    return "ends otherwise than with the book unpacked first: " +
           std::to_string(unpackedFirst->code) + " " +
           Quoted(unpackedFirst->message) + " against " +
           (failure ? std::to_string(failure->code) + " " +
                          Quoted(failure->error.message)
                    : std::string("success"));
  }

  if (auto fault = scratch.CheckChain(); !fault.empty()) return fault;
  size_t extractionDirs = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(scratch.work, ec)) {
    const std::string name = e.path().filename().string();
    if (name == "book.epub" || name == "book.cbz") continue;
    if (IsExtractionDirName(name) && e.is_directory()) {
      ++extractionDirs;
      continue;
    }
    return "written outside the extraction directory: " + Quoted(name);
  }

  // The pages the book yields, found again in a second unpacking (of its
  // entries up to the first that fails).
  const std::string again = scratch.work + "/again";
  if (mkdir(again.c_str(), 0700) != 0) std::abort();
  Result<void> unpacked;
  if (!failure || peak > 0) unpacked = unzip(input, again);
  // Whatever the run met, its memory stays within the bound (not measured
  // under the sanitizers, whose bookkeeping swamps it).
  if (peak > 0) {
    if (const size_t bound = MemoryBound(input, again, options); peak > bound) {
      return "peak memory " + std::to_string(peak) + " bytes over the bound " +
             std::to_string(bound);
    }
  }

  struct stat st;
  const bool outputExists = lstat(output.c_str(), &st) == 0;
  if (failure) {
    if (failure->error.message.empty()) return "failure without a message";
    // Names from the book may hold line breaks: only the length is checked.
    if (auto fault = CheckErrorLength("convert", failure->error.message);
        !fault.empty()) {
      return fault;
    }
    if (failure->code != kExitNoInput && failure->code != kExitCantCreate) {
      return "failure status " + std::to_string(failure->code) + ": " +
             failure->error.message;
    }
    // Unpacking that filled the disk takes away what it unpacked.
    const size_t keptDirs = IsOutOfSpace(failure->error) ? 0 : 1;
    if (extractionDirs != keptDirs) {
      return "failure left " + std::to_string(extractionDirs) +
             " extraction directories";
    }
    if (!hadOutput) {
      return outputExists ? "failure left an output file" : "";
    }
    if (!outputExists || (st.st_mode & 07777) != kOldOutputMode ||
        ReadWholeFile(output).value_or("") != kOldOutput) {
      return "failure changed the output that was there";
    }
    return "";
  }
  if (extractionDirs != 0) return "success left the extraction directory";
  if (!outputExists) return "success without an output file";
  if (hadOutput && (st.st_mode & 07777) != kOldOutputMode) {
    return "the replaced output's mode was not kept";
  }
  if (!unpacked) return "success, but now " + unpacked.error().message;
  auto rootfile = epub::FetchRootfile(again);
  if (!rootfile) return "success, but now " + rootfile.error().message;
  epub::MetadataKeep keep;
  keep.cover = options.all_pages;
  auto package = epub::ParseRootfile(*rootfile, keep);
  if (!package) return "success, but now " + package.error().message;
  const std::string rootdir = path::Dir(*rootfile);
  cbz::Pages pages;
  if (options.all_pages) {
    auto pictures = PictureList(*package, rootdir, again);
    if (!pictures) return "success, but now " + pictures.error().message;
    pages = *std::move(pictures);
  } else {
    pages = PageList(*package, rootdir, again);
  }
  return CheckCbz(output, pages, options.full_comicinfo);
}

}  // namespace

std::string CheckConvert(std::string_view data) {
  const Scratch& scratch = TheScratch();
  std::string fault = CheckConvertIn(scratch, data);
  scratch.Clear();
  return fault;
}

}  // namespace inkbinder::testing
