// The program's exit statuses, every one of them: what main() returns and
// what convert() reports, with the status a run killed by a signal shows.
// The numbers are those of the README's table; 66 and 73 are the sysexits
// values EX_NOINPUT and EX_CANTCREAT.
#ifndef INKBINDER_EXIT_STATUS_H_
#define INKBINDER_EXIT_STATUS_H_

namespace inkbinder {

// Converted, or the usage text was shown.
inline constexpr int kExitOk = 0;

// The command line was not understood: the option summary and the error
// are printed, and nothing is converted.
inline constexpr int kExitBadCommandLine = 2;

// The input could not be read: missing, not a ZIP, damaged or unsafe,
// without a readable container or package document; or the extraction
// directory could not be made, or unpacking into it failed (a full disk, a
// file-size limit); or the book changed while the pages were written; or
// memory ran out while the book was unpacked, or before the output was
// made.
inline constexpr int kExitNoInput = 66;

// The output could not be made: it cannot be created, a page cannot be
// read, the book has no usable page, or writing or putting the archive in
// place failed (a full disk, a file-size limit, memory that ran out).
inline constexpr int kExitCantCreate = 73;

// 128 + N is no status of the program's own: it is how a shell reports a
// process killed by signal N (130 for SIGINT, 143 for SIGTERM). The program
// never returns it from main(); an interrupt signal (base/interrupt.h) ends
// the run by killing it. From the moment the hidden output file is made, a
// handler takes these signals: it removes that file, puts back the signal's
// default action and raises the signal again, so that the parent still sees
// the run killed by signal N; before that moment the default action ends
// the run at once, with nothing to remove. A signal ignored when the run
// started stays ignored, and once the new archive is in place every
// interrupt is ignored, leaving the status to the run's work. SIGPIPE and
// SIGXFSZ are ignored by the program: a write they would have stopped fails
// instead, with the status of that failure.

}  // namespace inkbinder

#endif  // INKBINDER_EXIT_STATUS_H_
