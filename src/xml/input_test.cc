/*
 * Runs the same documents through the in-memory input and through files with several buffer sizes,
 * expecting identical bytes, offsets and line numbers. LineAt serves as a plain recount from the
 * start of the document, against which the incremental counting is compared. Further tests cover
 * lookahead, reading back passed bytes, and errors.
 */
#include "xml/input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/fs.h"

namespace inkbinder::xml {
namespace {

// The line of offset `pos`, counted as a reader of the file sees lines: LF,
// CR LF or a lone CR ends one.
size_t LineAt(std::string_view doc, size_t pos) {
  size_t line = 1;
  for (size_t i = 0; i < pos; ++i) {
    if (doc[i] == '\n' ||
        (doc[i] == '\r' && (i + 1 >= doc.size() || doc[i + 1] != '\n'))) {
      ++line;
    }
  }
  return line;
}

// The document in memory (no buffer size), or in a file read through a
// buffer of `buffer_size` bytes.
Input Open(const std::string& doc, std::optional<size_t> buffer_size) {
  // The in-memory input keeps a view of `doc`, so the caller's string has to stay alive while the
  // input is used.
  if (!buffer_size) return Input(doc);
  const std::string path = testing::MakeTempDir() + "/doc.xml";
  testing::WriteFileOrDie(path, doc);
  return Input::Open(path, *buffer_size).value();
}

const std::optional<size_t> kBufferSizes[] = {std::nullopt, 1, 2, 3, 5, 64};

TEST(InputTest, ReadsEveryByteAndNumbersEveryLine) {
  const std::string docs[] = {
      "",     "\n",       "\r",
      "\r\n", "a\r",      "\n\r",
      "\r\r", "\r\n\r\n", "a\nb\r\nc\rd\r\n\r\r\n\n x",
  };
  for (const std::string& doc : docs) {
    for (const auto size : kBufferSizes) {
      SCOPED_TRACE(::testing::Message()
                   << "doc \"" << doc << "\" buffer " << size.value_or(0));
      Input in = Open(doc, size);
      std::string read;
      for (size_t pos = 0;; ++pos) {
        ASSERT_EQ(in.Offset(), pos);
        // Checked before the end test, so the position after the last byte is covered too, and
        // before Peek, so Line must fetch the byte it needs.
        ASSERT_EQ(in.Line(), LineAt(doc, pos)) << "at " << pos;
        const std::string_view next = in.Peek(1);
        if (next.empty()) break;
        read += next[0];
        in.Skip(1);
      }
      EXPECT_EQ(read, doc);
      EXPECT_FALSE(in.error());
    }
  }
}

TEST(InputTest, PeekReadsAheadAcrossTheBuffer) {
  const std::string doc = "0123456789abcdefghij";
  for (const auto size : kBufferSizes) {
    Input in = Open(doc, size);
    in.Skip(in.Peek(3).size() - 1);  // the window's last byte but one
    const size_t at = in.Offset();
    // A prefix test, because Peek may return more than was asked for; substr shortens the
    // expectation near the end of the document.
    EXPECT_TRUE(in.Peek(Input::kMaxLookahead)
                    .starts_with(
                        std::string_view(doc).substr(at, Input::kMaxLookahead)))
        << "buffer " << size.value_or(0);
  }
}

TEST(InputTest, ReadsBackWhatTheBufferLetGo) {
  std::string doc;
  // Every seventh byte is NUL, so a copy that stopped at a terminator would be noticed. Offset 693
  // is 7 * 99, which makes the slice read below begin with one.
  for (int i = 0; i < 1000; ++i) doc += static_cast<char>(i % 7 == 0 ? 0 : i);
  for (const auto size : kBufferSizes) {
    Input in = Open(doc, size);
    while (!in.Peek(1).empty()) in.Skip(in.Window().size());
    EXPECT_EQ(in.ReadBack(0, doc.size()).value(), doc);
    EXPECT_EQ(in.ReadBack(693, 7).value(), doc.substr(693, 7));
  }
}

TEST(InputTest, OpenAndReadErrors) {
  const std::string dir = testing::MakeTempDir();
  EXPECT_EQ(Input::Open(dir + "/missing.xml").error().message,
            "open " + dir + "/missing.xml: no such file or directory");
  // Opening a directory for reading succeeds; the failure comes with the first read. Peek then
  // returns an empty window, as at a normal end, and only error() tells the two apart.
  Input in = Input::Open(dir).value();
  EXPECT_TRUE(in.Peek(1).empty());
  ASSERT_TRUE(in.error());
  EXPECT_EQ(in.error()->message, "read " + dir + ": is a directory");
}

}  // namespace
}  // namespace inkbinder::xml
