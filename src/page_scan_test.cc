#include "page_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "testing/reference_matcher.h"

namespace inkbinder {
namespace {

using testing::ReferenceImageMatch;
using namespace std::string_literals;

// The reference the scanner finds in `text` fed in pieces of `piece` bytes.
std::optional<std::string> ScanInPieces(std::string_view text, size_t piece) {
  ImageReferenceScanner scanner;
  for (size_t i = 0; i < text.size(); i += piece) {
    if (scanner.Feed(text.substr(i, piece))) break;
  }
  scanner.Finish();
  const auto match = scanner.Match();
  if (!match) return std::nullopt;
  return std::string(text.substr(match->offset, match->length));
}

// Every piece size from one byte to the whole text finds what the model
// finds: "<img", "src=", quotes and ">" straddle every boundary.
void ExpectEveryPieceSizeAgrees(std::string_view text) {
  const std::optional<std::string> want = ReferenceImageMatch(text);
  for (size_t piece = 1; piece <= std::max<size_t>(text.size(), 1); ++piece) {
    ASSERT_EQ(ScanInPieces(text, piece), want)
        << "pieces of " << piece << " in: " << text;
  }
}

TEST(ImageReferenceScannerTest, PiecesOfAnySizeAgreeWithTheModel) {
  const std::string texts[] = {
      R"(<img src="a.jpg" alt="x"/>)",
      R"(<img src="1.jpg" alt=""/><img src="2.jpg" alt=""/>)",
      "<img src=\"1.jpg\" alt=\"\"/>\n<img src=\"2.jpg\" alt=\"\"/>",
      R"(<img src="a.jpg">)",
      R"(<img src="" alt="x"/>)",
      R"(<imgxsrc="a.jpg" />)",
      R"(<imgsrc="a.jpg" />)",
      "<img src=\"a.jpg\"\r\nalt=\"x\" />",
      "<img\nsrc=\"a.jpg\" alt=\"x\"/>",
      "<<img src='a' src=\"b\" > src='c' >",
      "<img src='a' x src='b'>>",
      "<img src=\"a\0b\" x>"s,
      "text\n<i<img <img src=src=\"\"'' >\n<img src='q' ->",
  };
  for (const std::string& text : texts) ExpectEveryPieceSizeAgrees(text);
}

TEST(ImageReferenceScannerTest, RandomMarkupInRandomPiecesAgrees) {
  const std::string pieces[] = {"<img", "src=", "\"", "'",  ">", "\n",
                                "a",    " ",    "/",  "\r", "<", "s"};
  std::mt19937 rng(54321);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int len = 1 + static_cast<int>(rng() % 16);
    for (int i = 0; i < len; ++i) text += pieces[rng() % std::size(pieces)];
    const size_t piece = 1 + rng() % 8;
    ASSERT_EQ(ScanInPieces(text, piece), ReferenceImageMatch(text))
        << "pieces of " << piece << " in: " << text;
  }
}

TEST(ImageReferenceScannerTest, SettlesAtTheEndOfTheMatchingLine) {
  ImageReferenceScanner scanner;
  EXPECT_FALSE(scanner.Feed("<p>\n<img src=\"a.png\" alt=\"\"/>"));
  EXPECT_TRUE(scanner.Feed("\n<img src=\"b.png\" alt=\"\"/>"));
  EXPECT_TRUE(scanner.Feed("anything"));
  scanner.Finish();
  EXPECT_EQ(scanner.Match(), (ImageReferenceScanner::Span{14, 5}));
}

TEST(ImageReferenceScannerTest, LongLineWithCandidatesAllAlong) {
  // A 16 MiB line with candidates all along it, fed in small pieces: the
  // capture spans most of the line.
  std::string text = "<img src=\"";
  while (text.size() < (16u << 20)) text += "x src=y ";
  text += "\" />" + std::string(1000, ' ') + "\n";
  const size_t close = text.size() - 1005;
  const auto got = ScanInPieces(text, 4096);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), close - 10);
  EXPECT_TRUE(*got == text.substr(10, close - 10));  // too long to print
}

}  // namespace
}  // namespace inkbinder
