"""Crafted EPUBs for bench/hostile: small files that unpack or parse into
something large.

Every book is written with the hand-made ZIP writer below, which can do what
no archiver does (several central-directory records pointing at one local
header). Large content is a Deflate stream built from one compressed chunk
repeated: each chunk is compressed on its own and ended with a sync flush,
which closes it on a byte boundary with nothing referring back, so copies of
it can follow each other, and the stream ends with an empty final block.
A GiB of spaces thus takes about 1 MB and no time to write.
"""

import struct
import zlib

from pack_epub import CONTAINER

MIB = 1 << 20

# --- ZIP --------------------------------------------------------------------

LOCAL_SIG = 0x04034B50    # local file header
CENTRAL_SIG = 0x02014B50  # central-directory record
END_SIG = 0x06054B50      # end of central directory
STORE, DEFLATE = 0, 8
MADE_BY_UNIX = 3 << 8 | 20  # host 3 (Unix), version 2.0
DOS_DATE = (2024 - 1980) << 9 | 1 << 5 | 1  # 2024-01-01


class Content:
    """Bytes given as pieces, each (data, count): data repeated count times."""

    def __init__(self, *pieces):
        self.pieces = [(p, 1) if isinstance(p, bytes) else p for p in pieces]

    @property
    def size(self):
        return sum(len(data) * count for data, count in self.pieces)

    def crc32(self):
        crc = 0
        for data, count in self.pieces:
            for _ in range(count):
                crc = zlib.crc32(data, crc)
        return crc

    def deflate(self):
        """A raw Deflate stream of the content, built as the module says."""
        out = []
        for data, count in self.pieces:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            chunk = c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH)
            out.append(chunk * count)
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        out.append(c.flush(zlib.Z_FINISH))  # the empty final block
        return b"".join(out)


def text(s):
    return Content(s.encode())


class Zip:
    """Writes an archive entry by entry; records() lists the central
    directory, which finish() writes as it then stands."""

    def __init__(self, path):
        self.f = open(path, "wb")
        self.records = []

    def add(self, name, content=None, method=DEFLATE, mode=0o644):
        """Writes a local header and data; returns the central record, already
        listed."""
        content = content if content is not None else Content()
        is_dir = name.endswith("/")
        data = content.deflate() if method == DEFLATE and not is_dir else b""
        if method == STORE or is_dir:
            method = STORE
            data = b"".join(d * n for d, n in content.pieces)
        rec = {
            "name": name.encode(), "method": method, "crc": content.crc32(),
            "csize": len(data), "usize": content.size, "offset": self.f.tell(),
            "attrs": ((0o040755 if is_dir else 0o100000 | mode) << 16)
            | (0x10 if is_dir else 0),
        }
        self.f.write(struct.pack(
            "<IHHHHHIIIHH", LOCAL_SIG, 20, 0, method, 0, DOS_DATE, rec["crc"],
            rec["csize"], rec["usize"], len(rec["name"]), 0))
        self.f.write(rec["name"])
        self.f.write(data)
        self.records.append(rec)
        return rec

    def finish(self):
        start = self.f.tell()
        for r in self.records:
            self.f.write(struct.pack(
                "<IHHHHHHIIIHHHHHII", CENTRAL_SIG, MADE_BY_UNIX, 20, 0,
                r["method"], 0, DOS_DATE, r["crc"], r["csize"], r["usize"],
                len(r["name"]), 0, 0, 0, 0, r["attrs"], r["offset"]))
            self.f.write(r["name"])
        size = self.f.tell() - start
        n = len(self.records)
        self.f.write(struct.pack("<IHHHHIIH", END_SIG, 0, 0, n, n, size,
                                 start, 0))
        self.f.close()


# --- book parts -------------------------------------------------------------

# A stand-in picture: the program copies pages without looking at them.
PICTURE = Content(b"\xff\xd8\xff\xe0" + bytes(1020) + b"\xff\xd9")

PAGE = """<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml">
<head><title>page</title></head>
<body>
<img src="{src}" alt="page"/>
</body>
</html>
"""

PAGE_HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml">
<head><title>filler</title></head>
<body>
"""
PAGE_TAIL = "</body>\n</html>\n"


def opf(items, spine, gap=None):
    """The package document: manifest `items` as (id, href, media type),
    `spine` as ids, and `gap` (a Content of white space) between the
    metadata and the manifest."""
    head = """<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="id">urn:uuid:00000000-0000-4000-8000-000000000015</dc:identifier>
    <dc:title>Hostile</dc:title>
    <dc:language>en</dc:language>
  </metadata>
"""
    manifest = "".join(f'    <item id="{i}" href="{h}" media-type="{t}"/>\n'
                       for i, h, t in items)
    refs = "".join(f'    <itemref idref="{i}"/>\n' for i in spine)
    tail = (f"  <manifest>\n{manifest}  </manifest>\n"
            f"  <spine>\n{refs}  </spine>\n</package>\n")
    gap_pieces = gap.pieces if gap is not None else []
    return Content(head.encode(), *gap_pieces, tail.encode())


def filler(size, line):
    """About `size` bytes of `line` repeated, as 1 MiB pieces."""
    per_mib = line * (MIB // len(line))
    return Content((per_mib, max(1, size // len(per_mib))))


def book(path, items, spine, gap=None, extra=()):
    """A book: mimetype, container, package document, the picture page
    (id "page", always in the manifest), `items` as (id, name, Content,
    media type), and `extra` as (name, Content) written last."""
    z = Zip(path)
    z.add("mimetype", text("application/epub+zip"), STORE)
    z.add("META-INF/container.xml", text(CONTAINER))
    manifest = [("page", "page.xhtml", "application/xhtml+xml"),
                ("pic", "pic.jpg", "image/jpeg")]
    manifest += [(i, name, t) for i, name, _, t in items]
    z.add("OPS/content.opf", opf(manifest, spine, gap))
    z.add("OPS/page.xhtml", text(PAGE.format(src="pic.jpg")))
    z.add("OPS/pic.jpg", PICTURE)
    for _, name, content, _ in items:
        z.add("OPS/" + name, content)
    for name, content in extra:
        z.add(name, content)
    z.finish()


# --- the crafted books ------------------------------------------------------

WHITE = b" " * 63 + b"\n"


def overlapping(path, size, records=6):
    """No container: one local header with a `size`-byte stream of zeros,
    which `records` central-directory records all point at."""
    z = Zip(path)
    rec = z.add("x", filler(size, b"\0"))
    z.records = [dict(rec, name=f"x{i}".encode()) for i in range(records)]
    z.finish()


def disk_full(path, size):
    """A real book with one more `size`-byte entry of zeros, written last."""
    book(path, [], ["page"], extra=[("OPS/big.bin", filler(size, b"\0"))])


def big_package(path, size):
    """A real book whose package document holds `size` bytes of white
    space between its elements."""
    book(path, [], ["page"], gap=filler(size, b" "))


def big_page(path, size, line=WHITE):
    """A real book whose spine starts with a page of `size` bytes of `line`
    repeated and no image reference."""
    page = Content(PAGE_HEAD.encode(), *filler(size, line).pieces,
                   PAGE_TAIL.encode())
    book(path, [("big", "big.xhtml", page, "application/xhtml+xml")],
         ["big", "page"])


def repeated_page(path, size, mentions):
    """A page of `size` bytes of text and no image reference, the only one
    the spine lists, `mentions` times."""
    line = b"<p>" + b"x" * 56 + b"</p>\n"
    page = Content(PAGE_HEAD.encode(), *filler(size, line).pieces,
                   PAGE_TAIL.encode())
    book(path, [("big", "big.xhtml", page, "application/xhtml+xml")],
         ["big"] * mentions)


def deep_name(path, depth, entries=1):
    """Only `entries` directory entries, each named "a/" repeated `depth`
    times."""
    z = Zip(path)
    for _ in range(entries):
        z.add("a/" * depth)
    z.finish()
