#include "testing/zip_builder.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace inkbinder::testing {
namespace {

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

std::string RawDeflate(const std::string& data) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::abort();
  }
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

std::string Noise(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

FixtureEntry UnixFile(std::string name, std::string data, uint32_t mode) {
  FixtureEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.external_attrs = (0100000u | mode) << 16;
  return e;
}

FixtureEntry UnixDir(std::string name, uint32_t mode) {
  FixtureEntry e;
  e.name = std::move(name);
  e.deflate = false;
  e.external_attrs = (0040000u | mode) << 16;
  return e;
}

std::string BuildZip(const std::vector<FixtureEntry>& entries, bool zip64,
                     const std::string& comment) {
  // What goes into both headers of each entry.
  struct Fields {
    uint16_t method;
    uint16_t flags;
    uint32_t crc;
    uint32_t csize;
    uint32_t usize;
    uint64_t offset;
  };
  std::vector<Fields> fields;
  fields.reserve(entries.size());
  std::string out;
  for (const FixtureEntry& e : entries) {
    const uint16_t method = e.method.value_or(e.deflate ? 8 : 0);
    const std::string body =
        e.raw_data ? *e.raw_data : (e.deflate ? RawDeflate(e.data) : e.data);
    const uint32_t crc = e.crc32.value_or(static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                static_cast<uInt>(e.data.size()))));
    const uint32_t csize =
        e.compressed_size.value_or(static_cast<uint32_t>(body.size()));
    const uint32_t usize =
        e.uncompressed_size.value_or(static_cast<uint32_t>(e.data.size()));
    const uint16_t flags = e.flags | (e.data_descriptor ? 0x0008 : 0);
    fields.push_back({method, flags, crc, csize, usize, out.size()});
    if (e.shares_local_header_of) continue;

    // Local file header.
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, flags);
    Put16(out, method);
    Put16(out, 0);     // time
    Put16(out, 0x21);  // date: 1980-01-01
    Put32(out, e.data_descriptor ? 0 : crc);
    Put32(out, e.data_descriptor ? 0 : csize);
    Put32(out, e.data_descriptor ? 0 : usize);
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    out += e.name;
    out += body;
    if (e.data_descriptor) {
      Put32(out, 0x08074b50);
      Put32(out, crc);
      Put32(out, csize);
      Put32(out, usize);
    }
  }

  std::string central;
  for (size_t i = 0; i < entries.size(); ++i) {
    const FixtureEntry& e = entries[i];
    const auto [method, flags, crc, csize, usize, own_offset] = fields[i];
    const uint64_t offset = e.shares_local_header_of
                                ? fields.at(*e.shares_local_header_of).offset
                                : own_offset;

    // Central directory header.
    std::string extra;
    if (zip64) {
      Put16(extra, 0x0001);
      Put16(extra, 24);
      Put64(extra, usize);
      Put64(extra, csize);
      Put64(extra, offset);
    }
    Put32(central, 0x02014b50);
    Put16(central, (static_cast<uint32_t>(e.host) << 8) | 20);
    Put16(central, zip64 ? 45 : 20);
    Put16(central, flags);
    Put16(central, method);
    Put16(central, 0);
    Put16(central, 0x21);
    Put32(central, crc);
    Put32(central, zip64 ? 0xFFFFFFFF : csize);
    Put32(central, zip64 ? 0xFFFFFFFF : usize);
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, static_cast<uint32_t>(extra.size()));
    Put16(central, 0);  // comment length
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, e.external_attrs);
    Put32(central, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(offset));
    central += e.name;
    central += extra;
  }
  const uint64_t cd_offset = out.size();
  out += central;
  const uint64_t count = entries.size();
  if (zip64) {
    const uint64_t end64 = out.size();
    Put32(out, 0x06064b50);
    Put64(out, 44);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, count);
    Put64(out, count);
    Put64(out, central.size());
    Put64(out, cd_offset);
    Put32(out, 0x07064b50);
    Put32(out, 0);
    Put64(out, end64);
    Put32(out, 1);
  }
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, zip64 ? 0xFFFF : static_cast<uint32_t>(count));
  Put16(out, zip64 ? 0xFFFF : static_cast<uint32_t>(count));
  Put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(central.size()));
  Put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(cd_offset));
  Put16(out, static_cast<uint32_t>(comment.size()));
  out += comment;
  return out;
}

std::string BuildEpub(const std::string& opf_path, const std::string& opf,
                      const std::vector<FixtureEntry>& files) {
  std::vector<FixtureEntry> entries;
  FixtureEntry mimetype = UnixFile("mimetype", "application/epub+zip");
  mimetype.deflate = false;
  entries.push_back(mimetype);
  entries.push_back(
      UnixFile("META-INF/container.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<container version=\"1.0\" "
               "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
               "  <rootfiles>\n"
               "    <rootfile full-path=\"" +
                   opf_path +
                   "\" media-type=\"application/oebps-package+xml\"/>\n"
                   "  </rootfiles>\n"
                   "</container>\n"));
  entries.push_back(UnixFile(opf_path, opf));
  entries.insert(entries.end(), files.begin(), files.end());
  return BuildZip(entries);
}

}  // namespace inkbinder::testing
