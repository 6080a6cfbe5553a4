// Sanity checks that the fixture builder produces archives an independent
// reader accepts, so fixture-based tests fail for the code under test only.
#include "testing/zip_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/fs.h"
#include "testing/readers.h"

namespace inkbinder::testing {
namespace {

TEST(ZipBuilderTest, PythonReadsWhatWeBuild) {
  for (bool zip64 : {false, true}) {
    const std::string dir = MakeTempDir();
    const std::string zip = dir + "/a.zip";
    WriteFileOrDie(
        zip, BuildZip({UnixFile("a/b.txt", "hello hello hello"), UnixDir("a/"),
                       UnixFile("stored", "xyz", 0600)},
                      zip64, "comment"));
    const std::string cmd =
        Python() +
        " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
        "assert z.testzip() is None; "
        "assert z.read('a/b.txt')==b'hello hello hello'; "
        "assert z.read('stored')==b'xyz'\" " +
        zip;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "zip64=" << zip64;
  }
}

}  // namespace
}  // namespace inkbinder::testing
