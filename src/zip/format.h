// Byte layout of the ZIP format (PKWARE APPNOTE 6.3) shared by the reader
// and the writer: record signatures, fixed record sizes and field offsets.
// All multi-byte fields are little-endian.
#ifndef INKBINDER_ZIP_FORMAT_H_
#define INKBINDER_ZIP_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace inkbinder::zip {

// Local file header (30 bytes + name + extra):
//   0 signature  4 version needed  6 flags  8 method  10 time  12 date
//  14 crc-32  18 compressed size  22 uncompressed size  26 name length
//  28 extra length
inline constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kLocalNameLengthOffset = 26;
inline constexpr size_t kLocalExtraLengthOffset = 28;

// Central directory file header (46 bytes + name + extra + comment):
//   0 signature  4 version made by  6 version needed  8 flags  10 method
//  12 time  14 date  16 crc-32  20 compressed size  24 uncompressed size
//  28 name length  30 extra length  32 comment length  34 disk number start
//  36 internal attributes  38 external attributes  42 local header offset
inline constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr size_t kCentralHeaderSize = 46;

// End of central directory record (22 bytes + comment):
//   0 signature  4 disk number  6 disk with central directory
//   8 entries on this disk  10 total entries  12 directory size
//  16 directory offset  20 comment length
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr size_t kEndSize = 22;
inline constexpr size_t kMaxCommentSize = 0xFFFF;

// ZIP64 end of central directory locator (20 bytes):
//   0 signature  4 disk with ZIP64 end record  8 ZIP64 end record offset
//  16 total disks
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr size_t kZip64LocatorSize = 20;

// ZIP64 end of central directory record (56 bytes without extensible data):
//   0 signature  4 size of the rest (8 bytes)  12 version made by
//  14 version needed  16 disk number  20 disk with central directory
//  24 entries on this disk  32 total entries  40 directory size
//  48 directory offset
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr size_t kZip64EndSize = 56;

// Data descriptor: signature, crc-32, compressed and uncompressed size,
// the sizes 4 bytes each (16 bytes) or 8 bytes each under ZIP64 (24 bytes).
inline constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
inline constexpr size_t kDataDescriptorSize = 16;
inline constexpr size_t kDataDescriptor64Size = 24;

// ZIP64 extended information extra field: id, data size, then those of
// uncompressed size, compressed size and local header offset (8 bytes
// each) whose 32-bit field is saturated, in that order.
inline constexpr uint16_t kZip64ExtraId = 0x0001;

// A 32-bit size or offset field holding this value defers to ZIP64; a
// 16-bit entry count holding kMax16 does the same.
inline constexpr uint32_t kMax32 = 0xFFFFFFFF;
inline constexpr uint16_t kMax16 = 0xFFFF;

// Compression methods.
inline constexpr uint16_t kMethodStore = 0;
inline constexpr uint16_t kMethodDeflate = 8;

// General-purpose flag bits.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagUtf8 = 0x0800;

// Versions ("made by" low byte, "needed to extract").
inline constexpr uint16_t kVersion20 = 20;
inline constexpr uint16_t kVersionZip64 = 45;

// Host systems in the high byte of "version made by".
inline constexpr uint8_t kHostFat = 0;
inline constexpr uint8_t kHostUnix = 3;
inline constexpr uint8_t kHostNtfs = 11;
inline constexpr uint8_t kHostVfat = 14;
inline constexpr uint8_t kHostMacOs = 19;

// DOS attribute bits in the low byte of the external attributes.
inline constexpr uint32_t kDosReadOnly = 0x01;
inline constexpr uint32_t kDosDirectory = 0x10;

// Error texts shared by reader, writer and compressors.
inline constexpr char kErrFormat[] = "zip: not a valid zip file";
inline constexpr char kErrAlgorithm[] =
    "zip: unsupported compression algorithm";
inline constexpr char kErrChecksum[] = "zip: checksum error";
inline constexpr char kErrInsecurePath[] = "zip: insecure file path";
inline constexpr char kErrOverlap[] =
    "zip: overlapping entries (possible zip bomb)";
inline constexpr char kErrDeflate[] = "zip: deflate failed";

}  // namespace inkbinder::zip

#endif  // INKBINDER_ZIP_FORMAT_H_
