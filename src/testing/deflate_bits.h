// Test-only: writes raw Deflate streams (RFC 1951) bit by bit, so tests can
// make streams no compressor makes: codes that zlib refuses but other
// decoders take, and blocks of any shape. It checks nothing it is told.
#ifndef INKBINDER_TESTING_DEFLATE_BITS_H_
#define INKBINDER_TESTING_DEFLATE_BITS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace inkbinder::testing {

class DeflateBits {
 public:
  // `count` bits of `value`, least significant first (header fields, extra
  // bits).
  DeflateBits& Bits(uint32_t value, int count);
  // A Huffman code of `length` bits, most significant first.
  DeflateBits& Code(uint32_t code, int length);

  // A block header: the final-block bit and the type (0 stored, 1 fixed
  // codes, 2 dynamic codes).
  DeflateBits& Header(bool final, int type);
  // Literal/length symbol 0-287 in the fixed code, 286 and 287 included.
  DeflateBits& FixedSymbol(int symbol);
  // Distance symbol 0-31 in the fixed code (five bits), 30 and 31
  // included, then `extra_bits` zero bits.
  DeflateBits& FixedDistance(int symbol, int extra_bits);

  // The header of a dynamic block after its type: HLIT, HDIST and HCLEN
  // taken from the lengths given (`litlen` 257-288 lengths, `distance`
  // 1-32), the code-length code with lengths `precode` (19, in symbol
  // order), and the lengths written one symbol each, except that runs of
  // three or more zeros become symbol 18 (or 17). The precode must give a
  // code to every symbol used. Returns the codes of `litlen` (canonical,
  // by symbol) for the data that follows.
  std::vector<uint32_t> DynamicHeader(const std::vector<int>& litlen,
                                      const std::vector<int>& distance,
                                      const std::vector<int>& precode);

  // The stream so far, the last byte padded with zero bits.
  std::string Finish() const;

 private:
  std::string bytes_;
  int used_ = 8;  // bits used in the last byte
};

// A raw Deflate stream that libdeflate decodes but zlib refuses as corrupt,
// with libdeflate's reading of it.
struct LenientStream {
  const char* what;
  std::string stream;
  bool libdeflate_accepts = false;
  std::string content;  // what libdeflate decodes, when it accepts
};

// One stream for each kind of code libdeflate takes and zlib does not: a
// fixed-code length symbol 286 and distance symbol 30, a dynamic header
// declaring 288 literal/length codes, and the unused half of a one-symbol
// distance code.
std::vector<LenientStream> LenientStreams();

// The canonical Huffman codes (RFC 1951 3.2.2) of `lengths`, by symbol; 0
// for symbols without a code.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths);

}  // namespace inkbinder::testing

#endif  // INKBINDER_TESTING_DEFLATE_BITS_H_
