/*
 * Packs bits into bytes the way Deflate orders them and uses that to build four odd streams. Every
 * write goes through Bits, which alone touches the buffer; Code, Header, the fixed-code methods
 * and DynamicHeader are layers above it. Calls must follow the order of the format: a header, then
 * symbols, then the end-of-block symbol, as nothing here keeps track of the block. LenientStreams
 * finally runs each stream through libdeflate and records what came out.
 */
#include "testing/deflate_bits.h"

#include <libdeflate.h>

#include <algorithm>

namespace inkbinder::testing {
namespace {

// The order in which a dynamic header lists the code-length code's lengths.
constexpr int kPrecodeOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                   11, 4,  12, 3, 13, 2, 14, 1, 15};

}  // namespace

// Counts the codes of each length, works out the first code of each length, then numbers the
// symbols in order. Lengths {1, 2, 2} give first codes 0 and (0 + 1) << 1 = 2, so the symbols get
// 0, 10 and 11 in binary.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  int max = 0;
  for (int l : lengths) max = std::max(max, l);
  std::vector<uint32_t> count(max + 1, 0), next(max + 2, 0);
  for (int l : lengths) {
    // Unused symbols must stay out of count[0], because the first round below adds count[0] to the
    // starting code.
    if (l > 0) ++count[l];
  }
  uint32_t code = 0;
  for (int bits = 1; bits <= max; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t sym = 0; sym < lengths.size(); ++sym) {
    if (lengths[sym] > 0) codes[sym] = next[lengths[sym]]++;
  }
  return codes;
}

DeflateBits& DeflateBits::Bits(uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    // used_ starts at 8, so the first bit ever written appends the first byte, and a byte is added
    // only when a bit needs it. New bytes are zero, which is why Finish has no padding to do.
    if (used_ == 8) {
      bytes_.push_back('\0');
      used_ = 0;
    }
    if ((value >> i) & 1) {
      bytes_.back() = static_cast<char>(bytes_.back() | (1 << used_));
    }
    ++used_;
  }
  return *this;
}

DeflateBits& DeflateBits::Code(uint32_t code, int length) {
  for (int i = length - 1; i >= 0; --i) Bits((code >> i) & 1, 1);
  return *this;
}

DeflateBits& DeflateBits::Header(bool final, int type) {
  return Bits(final ? 1 : 0, 1).Bits(static_cast<uint32_t>(type), 2);
}

// Each range is numbered upward from its own first code. For example 'a' is 97, so it gets 0x30 +
// 97 = 0x91 in eight bits; 256 gets 0 in seven bits; 286 gets 0xC0 + 6 = 0xC6 in eight.
DeflateBits& DeflateBits::FixedSymbol(int symbol) {
  const auto s = static_cast<uint32_t>(symbol);
  if (symbol < 144) return Code(0x30 + s, 8);
  if (symbol < 256) return Code(0x190 + (s - 144), 9);
  if (symbol < 280) return Code(s - 256, 7);
  return Code(0xC0 + (s - 280), 8);
}

DeflateBits& DeflateBits::FixedDistance(int symbol, int extra_bits) {
  return Code(static_cast<uint32_t>(symbol), 5).Bits(0, extra_bits);
}

std::vector<uint32_t> DeflateBits::DynamicHeader(
    const std::vector<int>& litlen, const std::vector<int>& distance,
    const std::vector<int>& precode) {
  // Trailing zero lengths, in the header's order, are left out, but at least four are sent because
  // the field holds the count less 4. With codes for 0, 1, 2 and 18 only, the last one needed is
  // symbol 1 at index 17, so 18 lengths are sent and the field is 14.
  int written = 19;
  while (written > 4 && precode[kPrecodeOrder[written - 1]] == 0) --written;
  Bits(static_cast<uint32_t>(litlen.size() - 257), 5);
  Bits(static_cast<uint32_t>(distance.size() - 1), 5);
  Bits(static_cast<uint32_t>(written - 4), 4);
  for (int i = 0; i < written; ++i) {
    Bits(static_cast<uint32_t>(precode[kPrecodeOrder[i]]), 3);
  }
  const std::vector<uint32_t> pcodes = CanonicalCodes(precode);
  auto put = [&](int symbol) { Code(pcodes[symbol], precode[symbol]); };
  std::vector<int> all = litlen;
  all.insert(all.end(), distance.begin(), distance.end());
  // Both sets of lengths form one sequence, so a run of zeros may cross from one into the other. A
  // run stops at 138, the most that seven bits plus 11 can say: the 158 zeros between 'a' and 256
  // go out as runs of 138 and 20.
  for (size_t i = 0; i < all.size();) {
    size_t run = 0;
    while (i + run < all.size() && all[i + run] == 0 && run < 138) ++run;
    if (run >= 11) {
      put(18);
      Bits(static_cast<uint32_t>(run - 11), 7);
      i += run;
    } else if (run >= 3) {
      put(17);
      Bits(static_cast<uint32_t>(run - 3), 3);
      i += run;
    } else {
      put(all[i]);
      ++i;
    }
  }
  return CanonicalCodes(litlen);
}

std::string DeflateBits::Finish() const { return bytes_; }

std::vector<LenientStream> LenientStreams() {
  constexpr int kEndOfBlock = 256;
  std::vector<LenientStream> streams;

  // "ab", then length symbol 286 (libdeflate: 258 bytes) at distance 1.
  DeflateBits length286;
  length286.Header(true, 1).FixedSymbol('a').FixedSymbol('b');
  length286.FixedSymbol(286).FixedDistance(0, 0).FixedSymbol(kEndOfBlock);
  streams.push_back({"length symbol 286", length286.Finish(), false, ""});

  // Enough literals to reach back over 32 KiB, then a match of length 3 at
  // distance symbol 30. libdeflate versions differ in its extra bits (13 or
  // 14); they are zeros, as is the end-of-block code, so both read it.
  DeflateBits distance30;
  distance30.Header(true, 1);
  for (int i = 0; i < 33000; ++i) distance30.FixedSymbol('a' + i % 26);
  distance30.FixedSymbol(257).FixedDistance(30, 14).FixedSymbol(kEndOfBlock);
  streams.push_back({"distance symbol 30", distance30.Finish(), false, ""});

  // 288 literal/length codes declared, the last two unused: "a".
  std::vector<int> litlen(288, 0);
  litlen['a'] = 1;
  litlen[kEndOfBlock] = 2;
  litlen[287] = 2;
  std::vector<int> precode(19, 0);
  // Four codes of two bits fill the code space exactly, so the code-length code itself is complete
  // and the oddity stays in the 288 lengths.
  for (int sym : {0, 1, 2, 18}) precode[sym] = 2;
  DeflateBits codes288;
  codes288.Header(true, 2);
  auto codes = codes288.DynamicHeader(litlen, {0}, precode);
  codes288.Code(codes['a'], 1).Code(codes[kEndOfBlock], 2);
  streams.push_back({"288 literal/length codes", codes288.Finish(), false, ""});

  // One distance code of one bit, sent as 1 rather than 0: "a", then a
  // match of length 3 at distance 1.
  std::vector<int> small(258, 0);
  // One code of one bit and two of two bits are complete as well, which leaves the distance code
  // as the only incomplete one.
  small['a'] = 1;
  small[kEndOfBlock] = 2;
  small[257] = 2;
  std::vector<int> small_precode(19, 0);
  for (int sym : {0, 1, 2, 18}) small_precode[sym] = 2;
  DeflateBits one_bit;
  one_bit.Header(true, 2);
  codes = one_bit.DynamicHeader(small, {1}, small_precode);
  one_bit.Code(codes['a'], 1).Code(codes[257], 2).Code(1, 1);
  one_bit.Code(codes[kEndOfBlock], 2);
  streams.push_back(
      {"unused half of a one-symbol code", one_bit.Finish(), false, ""});

  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (LenientStream& s : streams) {
    // One mebibyte is ample: the longest output is that of the distance stream, 33000 literals and
    // a match of 3.
    std::string out(1 << 20, '\0');
    size_t produced = 0;
    // The library's verdict is recorded, not assumed. Without a decompressor each stream counts as
    // not accepted and keeps its empty content.
    s.libdeflate_accepts =
        d != nullptr && libdeflate_deflate_decompress(
                            d, s.stream.data(), s.stream.size(), out.data(),
                            out.size(), &produced) == LIBDEFLATE_SUCCESS;
    if (s.libdeflate_accepts) s.content = out.substr(0, produced);
  }
  libdeflate_free_decompressor(d);
  return streams;
}

}  // namespace inkbinder::testing
