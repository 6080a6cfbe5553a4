// Test-only: the real books kept unpacked under testdata/books/ and the
// packer that zips such a folder into an EPUB with the test ZIP builder
// (never the program's own writer). It checks nothing about the book itself.
#ifndef INKBINDER_TESTING_BOOKS_H_
#define INKBINDER_TESTING_BOOKS_H_

#include <string>

namespace inkbinder::testing {

// The folder holding the unpacked test books, one folder per book.
std::string BooksDir();

// Zips the unpacked book in `dir` into the EPUB `epub`: "mimetype" first and
// stored, then "META-INF/container.xml", then every other regular file in
// byte-wise order of its name, deflated, mode 0644, no directory entries.
// The same folder always gives the same bytes. Aborts when `dir` has no
// "mimetype" file or `epub` cannot be written.
void PackBookDir(const std::string& dir, const std::string& epub);

// Packs the test book `name` into `out_dir`/`name`.epub and returns that
// path; aborts on failure.
std::string PackBook(const std::string& name, const std::string& out_dir);

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_BOOKS_H_
