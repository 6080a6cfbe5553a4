// Every bound and tuning value of the program, each with why its value: the
// memory a run may hold, how many threads it starts, the sizes it reads and
// writes in, how much of a book a message quotes. Format facts (signatures,
// header sizes) stay beside the code that reads them.
#ifndef INKBINDER_BASE_LIMITS_H_
#define INKBINDER_BASE_LIMITS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace inkbinder {

// Workers (src/base/ordered_pipeline.h).

// Beyond this many workers the one thread that writes the results, not the
// jobs, sets the pace, while each worker adds results held in memory.
inline constexpr size_t kMaxDefaultWorkers = 8;
// A worker thread is started for each this many bytes of buffers the jobs
// of a budgeted run need at most, none below it: a thread costs a few
// hundred microseconds to start and end, about what inflating a few hundred
// kilobytes takes.
inline constexpr size_t kBytesPerWorker = 1 << 20;

// Unpacking (src/unzip.cc).

// Entries up to this size are read and decompressed whole; larger ones are
// streamed.
inline constexpr size_t kWholeEntryLimit = 16 << 20;
// The entries read ahead hold at most this many bytes at once (their
// content, and up to 128 KiB of their compressed data each), whatever the
// number of workers: room for two of the largest entries read whole beside
// smaller ones.
inline constexpr size_t kReadAheadBytes = 48 << 20;
// Streamed entry data is copied to disk in chunks this large.
inline constexpr size_t kStreamedEntryChunk = 256 * 1024;
// Entries read ahead of the one being written, at most, whatever their size
// and the number of workers.
inline constexpr size_t kEntriesInFlight = 256;
// A worker takes up to this many consecutive entries at once while their
// data stays under kBatchBytes, so that small entries and directories do
// not each cost a hand-over between threads.
inline constexpr size_t kBatchEntries = 64;
inline constexpr size_t kBatchBytes = 64 * 1024;
// Larger entries are read ahead two per worker at most, as far as
// options.read_ahead_bytes allows: one being read, one waiting to be
// written.
inline constexpr size_t kLargeEntriesPerWorker = 2;
// The records of written entries are given back to the system in steps of
// this many entries.
inline constexpr size_t kReleaseStep = 4096;
// At most this many files and directories of an archive are noted in its
// landing order (src/landing_order.h): a few megabytes of records; past it
// the order is given up and every file needs every entry.
inline constexpr size_t kMaxLandingOrderNoted = size_t{1} << 17;

// The run (src/convert.cc).

// The run's one memory budget, whatever the number of workers: the entries
// read ahead while the book unpacks (src/unzip.cc) and the pages read whole
// with their compressed streams (src/cbz/image.cc) draw from it. It holds
// the largest page read whole and the most its stream can take, beside the
// stream of another such page waiting to be written; or, the pages aside,
// every entry read ahead (kReadAheadBytes).
inline constexpr size_t kRunMemory = 49 << 20;
// A book smaller than this is unpacked before anything is read from it:
// writing its archive alongside gains less than starting a thread costs.
inline constexpr off_t kOverlapMinBytes = 1 << 20;
// While the book unpacks beside the archive, the entries read ahead take at
// most a third of what they could, so that the largest page read whole, and
// its stream, fit beside them in kRunMemory.
inline constexpr size_t kOverlapReadAheadBytes = kReadAheadBytes / 3;
// Random names tried for the extraction directory before giving up: with
// 2^32 names, only a temporary directory crowded on purpose runs out.
inline constexpr int kMaxExtractionDirAttempts = 10000;

// Pages (src/pages.cc).

// The page is read through a buffer of this size.
inline constexpr size_t kPageBufferSize = 64 * 1024;
// The longest image reference getImage reads back. No path longer than
// PATH_MAX (4 KiB) can be opened, but a reference is joined to the page's
// directory and cleaned before it is ("a/../a/../p.png" names "p.png"), so
// the bound leaves room for references that cleaning shortens.
inline constexpr size_t kMaxImageReference = 64 * 1024;

// The output file (src/base/output_file.cc).

// A replacing file is synced in whole pieces this large, as soon as they
// are written; a smaller file has no sync before the last one.
inline constexpr off_t kWriteBackPiece = 4 << 20;
// Random names tried for the new file beside the output before giving up.
inline constexpr int kMaxTempFileAttempts = 100;
// Links followed at the end of the output's path before giving up: as many
// as the kernel follows, so that any path it would open is followed too.
inline constexpr int kMaxOutputLinks = 40;

// Files (src/base/file.cc).

// ReadWholeFile reads in chunks this large: as much as a pipe holds, so
// that a file of no known size is read in few calls.
inline constexpr size_t kWholeFileReadChunk = 64 * 1024;

// Messages (src/base/excerpt.h).

// The most bytes of book text one message quotes.
inline constexpr size_t kMaxQuotedBytes = 4096;
// Of a text that need not be kept whole, this much is kept for a message:
// what it may quote and the byte after, which tells whether a character
// goes on across the cut.
inline constexpr size_t kQuotedHeadBytes = kMaxQuotedBytes + 1;
// The lines a run prints on its way (skipped references) quote at most
// kMaxQuotedBytes of the book in all; the line that ends a failed run then
// quotes what is left of those, but never less than this, so that it still
// names what failed: a whole run quotes at most kMaxQuotedBytes plus this.
inline constexpr size_t kMinLastLineQuote = 512;

// Interrupts (src/base/interrupt.h).

// This many files can be registered at once, in a fixed table that the
// signal handler reads without allocating; a run registers one.
inline constexpr size_t kMaxRemovedOnInterrupt = 4;

}  // namespace inkbinder

namespace inkbinder::cbz {

// Copying the pages (src/cbz/image.cc).

// Pages up to this size are read whole and compressed in one piece; larger
// ones are streamed. With two pages in flight per worker, this bounds the
// memory that pages take, which they draw from kRunMemory.
inline constexpr size_t kWholePageLimit = 16 << 20;
// Pages prepared ahead of the one being written, per worker.
inline constexpr size_t kPagesInFlightPerWorker = 2;
// A piece of this size or less (a data: picture decoded) is read and
// compressed by the thread writing the archive, many in a row making one
// job: handing such a page to a worker costs more than compressing it.
inline constexpr size_t kSmallPieceBytes = 4096;
// The most runs of small pieces one such job takes, so that the worker
// threads still get the larger pages after them soon.
inline constexpr size_t kSmallPiecesPerJob = 256;
// Streamed pages are read and compressed in pieces of this size.
inline constexpr size_t kStreamedPageChunk = 256 * 1024;
// PageMemory keeps at most this many mappings given back for later pages;
// past it they go back to the budget at once, so that the kept ones stay
// few to search under the lock.
inline constexpr size_t kMaxKeptPageMappings = 16;
// A page's own stream is copied when it is at most 1% (plus a few bytes, for
// the smallest pages) larger than the page; compressing a larger one again
// gives less.
inline constexpr uint64_t kMaxStreamGrowthDivisor = 100;
inline constexpr uint64_t kMaxStreamGrowthBytes = 16;

// ComicInfo.xml (src/cbz/metadata.cc).

// The document is handed to the archive writer in pieces of at least this
// size: never held whole, yet written in few calls.
inline constexpr size_t kComicInfoPiece = 64 * 1024;

// Picture sizes (src/cbz/picture_size.cc).

// Bytes read at once from a picture; every header but a JPEG's with large
// segments lies within the first window.
inline constexpr size_t kPictureHeaderWindow = 4096;

// At most this many JPEG markers are stepped over (fill bytes counted)
// before the frame header; a JPEG whose frame header lies further gives no
// size.
inline constexpr size_t kMaxJpegMarkers = 4096;

}  // namespace inkbinder::cbz

namespace inkbinder::zip {

// The Deflate level of every entry compressed here, also for data
// compressed elsewhere and handed to AddPrecompressed; a stream copied with
// AddCopied stays as it was made.
inline constexpr int kDeflateLevel = 5;
// Compressed data and the central directory are read in chunks this large.
inline constexpr size_t kChunk = 128 * 1024;
// Local headers are checked through reads of this many bytes, going
// forwards through the archive: one read covers many small entries.
inline constexpr size_t kHeaderReadAhead = 4096;
// An entry read whole may have compressed data up to its size limit plus
// this fraction of it and a few bytes: what Deflate adds to data it cannot
// shrink.
inline constexpr size_t kWholeEntryOverheadDivisor = 8;
inline constexpr size_t kWholeEntryOverheadBytes = 64;
// The archive's output is collected in a buffer this large before it
// reaches the file, so that small records and entries cost few writes.
inline constexpr size_t kWriterBufferSize = 64 * 1024;
// Copied streams pass through a buffer of this size, small enough to stay
// in the CPU's cache between being read, checked and written.
inline constexpr size_t kCopiedStreamBufferSize = 256 * 1024;
// zlib's compressed output is handed on in pieces of this size: few calls
// to the sink, in a buffer small enough to live inside each compressor.
inline constexpr size_t kDeflateOutChunk = 64 * 1024;

}  // namespace inkbinder::zip

namespace inkbinder::xml {

// The buffer a document read from a file goes through.
inline constexpr size_t kDefaultBufferSize = 64 * 1024;
// Input::Peek promises this many bytes beyond the current position, and a
// file's buffer holds as many more: the longest markup the tokenizer looks
// ahead for, "<![CDATA[", takes 9.
inline constexpr size_t kMaxInputLookahead = 16;
// No attribute with a longer name is looked at (see AttrFilter), so that
// such attributes cost no memory in proportion to their names.
inline constexpr size_t kMaxFilteredAttrName = 4096;

}  // namespace inkbinder::xml

namespace inkbinder::epub {

// The most bytes of a reference a PictureReference holds: a longer one is
// known by its first bytes, its length and where it lies in the document.
inline constexpr size_t kMaxKeptReference = 64 * 1024;
// The most bytes kept of an element's "type" attribute; no media type is
// longer.
inline constexpr size_t kMaxKeptType = 255;

}  // namespace inkbinder::epub

namespace inkbinder::html {

// Element and attribute names longer than this are no name a reader of
// markup looks for, all of which are far shorter: they are passed on as
// empty, and only their first bytes are kept.
inline constexpr size_t kMaxKeptMarkupName = 64;
// A character reference longer than this ("&" to ";") is taken as text:
// the named ones it decodes are far shorter, and a long run after "&"
// costs no memory.
inline constexpr size_t kMaxReferenceName = 32;
// Text and attribute values reach a reader of markup in pieces of at most
// this size, however long they are.
inline constexpr size_t kMarkupPiece = 4096;
// A value read back is decoded and handed on in pieces of this size, so
// that a long one is never held whole.
inline constexpr size_t kValueReadBackPiece = 64 * 1024;

}  // namespace inkbinder::html

namespace inkbinder {

// Pages (src/data_pictures.cc).

// data: pictures reach their file in writes of this size: many tiny
// pictures cost a write each this many bytes, not one each.
inline constexpr size_t kDataPictureWrite = 64 * 1024;

}  // namespace inkbinder

#endif  // INKBINDER_BASE_LIMITS_H_
