"""Crafted EPUBs for bench/hostile: small files that unpack or parse into
something large.

Every book is written with the hand-made ZIP writer below, which can do what
no archiver does (several central-directory records pointing at one local
header). Large content is a Deflate stream built from one compressed chunk
repeated: each chunk is compressed on its own and ended with a sync flush,
which closes it on a byte boundary with nothing referring back, so copies of
it can follow each other, and the stream ends with an empty final block.
A GiB of spaces thus takes about 1 MB and no time to write.

The books of many parts (manifest items, spine entries, directory records)
are made the same way, and each such maker returns a Crafted: what the book
holds that a run may need memory for.
"""

import itertools
import random
import struct
import zlib
from collections import namedtuple

from pack_epub import CONTAINER

MIB = 1 << 20

# --- ZIP --------------------------------------------------------------------

LOCAL_SIG = 0x04034B50    # local file header
CENTRAL_SIG = 0x02014B50  # central-directory record
END_SIG = 0x06054B50      # end of central directory
END64_SIG = 0x06064B50    # ZIP64 end of central directory
LOCATOR64_SIG = 0x07064B50  # ZIP64 end of central directory locator
MAX16 = 0xFFFF            # a count in the end record that defers to ZIP64
END64_SIZE = 56
STORE, DEFLATE = 0, 8
MADE_BY_UNIX = 3 << 8 | 20  # host 3 (Unix), version 2.0
VERSION_ZIP64 = 45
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


def repeat(unit, n):
    """Pieces holding `unit` exactly n times, in blocks of about 1 MiB."""
    per_block = max(1, MIB // len(unit))
    pieces = []
    if n // per_block:
        pieces.append((unit * per_block, n // per_block))
    if n % per_block:
        pieces.append((unit * (n % per_block), 1))
    return pieces


class Zip:
    """Writes an archive entry by entry; `records` lists the central
    directory, which finish() writes as it then stands (with the ZIP64 end
    records when it holds more entries than the end record can count). A
    record listed several times in a row is packed once."""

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
        for _, run in itertools.groupby(self.records, key=id):
            r = next(run)
            packed = struct.pack(
                "<IHHHHHHIIIHHHHHII", CENTRAL_SIG, MADE_BY_UNIX, 20, 0,
                r["method"], 0, DOS_DATE, r["crc"], r["csize"], r["usize"],
                len(r["name"]), 0, 0, 0, 0, r["attrs"], r["offset"])
            self.f.write((packed + r["name"]) * (1 + len(list(run))))
        size = self.f.tell() - start
        n = len(self.records)
        if n >= MAX16:
            end64 = self.f.tell()
            self.f.write(struct.pack(
                "<IQHHIIQQQQ", END64_SIG, END64_SIZE - 12, MADE_BY_UNIX,
                VERSION_ZIP64, 0, 0, n, n, size, start))
            self.f.write(struct.pack("<IIQI", LOCATOR64_SIG, 0, end64, 1))
            n = MAX16
        self.f.write(struct.pack("<IHHHHIIH", END_SIG, 0, 0, n, n, size,
                                 start, 0))
        self.f.close()


# --- book parts -------------------------------------------------------------

# A stand-in picture: the program copies pages without looking at them.
PICTURE = Content(b"\xff\xd8\xff\xe0" + bytes(1020) + b"\xff\xd9")
# A smaller one for books that list it many times: the CBZ holds it as
# often.
TINY_PICTURE = Content(b"\xff\xd8\xff\xe0" + bytes(250) + b"\xff\xd9")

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

TITLE = b"Hostile"
LANGUAGE = b"en"


def joined(pieces):
    """The pieces with each run of plain bytes joined into one piece."""
    out = []
    for p in pieces:
        if isinstance(p, bytes) and out and isinstance(out[-1], bytes):
            out[-1] += p
        else:
            out.append(p)
    return out


def opf(items, spine, gap=None, title=(TITLE,), metadata=(), more_items=(),
        more_refs=(), spine_attrs=()):
    """The package document: manifest `items` as (id, href, media type),
    `spine` as ids, and `gap` (a Content) between the metadata and the
    manifest. The rest are pieces as Content takes them: the title's text,
    more metadata after the language, more manifest items after `items`,
    more spine entries after `spine`, and the spine element's attributes."""
    head = """<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="id">urn:uuid:00000000-0000-4000-8000-000000000015</dc:identifier>
    <dc:title>"""
    language = f"""</dc:title>
    <dc:language>{LANGUAGE.decode()}</dc:language>
"""
    manifest = "".join(f'    <item id="{i}" href="{h}" media-type="{t}"/>\n'
                       for i, h, t in items)
    refs = "".join(f'    <itemref idref="{i}"/>\n' for i in spine)
    before = [head.encode(), *title, language.encode(), *metadata,
              b"  </metadata>\n"]
    after = [f"  <manifest>\n{manifest}".encode(), *more_items,
             b"  </manifest>\n  <spine", *spine_attrs,
             f">\n{refs}".encode(), *more_refs, b"  </spine>\n</package>\n"]
    gap_pieces = gap.pieces if gap is not None else []
    return Content(*joined(before), *gap_pieces, *joined(after))


def filler(size, line):
    """About `size` bytes of `line` repeated, as 1 MiB pieces."""
    per_mib = line * (MIB // len(line))
    return Content((per_mib, max(1, size // len(per_mib))))


# What a book holds that a run may need memory for: the bytes of the values
# that go into ComicInfo.xml, the pages the spine lists, the ZIP entries and
# the bytes of their names, and the manifest items a spine entry can find
# (the first of each id).
Crafted = namedtuple("Crafted", "values pages entries names items")

# ComicInfo.xml's fixed values: the two namespaces, Notes, and Year, Month
# and Day (0 each).
COMIC_FIXED = (b"http://www.w3.org/2001/XMLSchema-instance",
               b"http://www.w3.org/2001/XMLSchema", b"generated by inkbinder",
               b"0", b"0", b"0")


def digits_below(n):
    """The digits of 0, 1, ..., n - 1 written in decimal, all together."""
    total, digits, low = 0, 1, 0
    while low < n:
        high = 10 ** digits
        total += (min(n, high) - low) * digits
        low, digits = high, digits + 1
    return total


def comic_values(pages, title=len(TITLE), writer=0):
    """The bytes of ComicInfo.xml's values for a book of `pages` pages whose
    title (also the series) and writer take the bytes given: the fixed ones,
    the language, the page count and each page's number and type."""
    types = len(b"FrontCover") + len(b"Story") * (pages - 1) if pages else 0
    return (sum(map(len, COMIC_FIXED)) + 2 * title + writer + len(LANGUAGE)
            + len(str(pages)) + digits_below(pages) + types)


def book(path, items, spine, gap=None, extra=(), picture=PICTURE,
         directories=0, more_ids=(), pages=1, title_size=len(TITLE),
         writer_size=0, method=DEFLATE, **parts):
    """A book: mimetype, container, package document, the picture page
    (id "page", always in the manifest), `items` as (id, name, Content,
    media type), `extra` as (name, Content) written last, then the directory
    entry "a/" listed `directories` times in the central directory, all at
    one local header; `items` are written with `method`. `parts` go to
    opf; `more_ids` are the ids of the items they add. Returns what the book holds as a Crafted, with `pages` and
    the bytes of the title and of the writer as the caller counts them."""
    z = Zip(path)
    z.add("mimetype", text("application/epub+zip"), STORE)
    z.add("META-INF/container.xml", text(CONTAINER))
    manifest = [("page", "page.xhtml", "application/xhtml+xml"),
                ("pic", "pic.jpg", "image/jpeg")]
    manifest += [(i, name, t) for i, name, _, t in items]
    z.add("OPS/content.opf", opf(manifest, spine, gap, **parts))
    z.add("OPS/page.xhtml", text(PAGE.format(src="pic.jpg")))
    z.add("OPS/pic.jpg", picture)
    for _, name, content, _ in items:
        z.add("OPS/" + name, content, method)
    for name, content in extra:
        z.add(name, content)
    entries = len(z.records)
    names = sum(len(r["name"]) for r in z.records)
    if directories:
        rec = z.add("a/")
        z.records += [rec] * (directories - 1)
        entries += directories
        names += directories * len(rec["name"])
    z.finish()
    ids = {i for i, _, _ in manifest} | set(more_ids)
    return Crafted(comic_values(pages, title_size, writer_size), pages,
                   entries, names, len(ids))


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


def empty_items(path, n):
    """A real book whose manifest holds `n` more items, each an empty
    "<item/>": all of id "", of which a spine entry can find the first."""
    return book(path, [], ["page"], picture=TINY_PICTURE,
                more_items=repeat(b"<item/>", n), more_ids=[""])


def many_metadata(path, n, element, writer_size=0):
    """A real book with `n` copies of `element` after its language."""
    return book(path, [], ["page"], picture=TINY_PICTURE,
                metadata=repeat(element, n), writer_size=writer_size)


def empty_subjects(path, n):
    """`n` empty subjects, which ComicInfo.xml does not carry."""
    return many_metadata(path, n, b"<dc:subject/>")


def creators(path, n):
    """`n` creators named "x": the Writer "x, x, ..." of 3n - 2 bytes."""
    return many_metadata(path, n, b"<dc:creator>x</dc:creator>",
                         writer_size=3 * n - 2)


def nested(path, n):
    """A real book whose package document holds `n` elements "<a><b>" open
    one inside the other, then all closed, between the metadata and the
    manifest."""
    return book(path, [], ["page"], picture=TINY_PICTURE,
                gap=Content(*repeat(b"<a><b>", n), *repeat(b"</b></a>", n)))


def long_attribute_name(path, size):
    """A real book whose spine element has an attribute named with `size`
    bytes of "a"."""
    return book(path, [], ["page"], picture=TINY_PICTURE,
                spine_attrs=[b" ", *filler(size, b"a").pieces, b'="x"'])


def long_title(path, size):
    """A real book whose title is `size` bytes of "a": Title and Series."""
    return book(path, [], ["page"], picture=TINY_PICTURE,
                title=filler(size, b"a").pieces, title_size=size)


def bad_title(path, size, start, fill, end=b""):
    """A book whose title is `start`, `size` bytes of `fill`, then `end`:
    a reference that is never closed, so no title reaches ComicInfo.xml."""
    return book(path, [], ["page"], picture=TINY_PICTURE,
                title=[start, *filler(size, fill).pieces, end], title_size=0)


def long_src(path, size):
    """A real book whose spine starts with a page whose picture is named
    with `size` bytes of "a", which no entry has."""
    page = Content(PAGE_HEAD.encode() + b'<img src="',
                   *filler(size, b"a").pieces,
                   b'" alt="x"/>\n' + PAGE_TAIL.encode())
    return book(path, [("big", "big.xhtml", page, "application/xhtml+xml")],
                ["big", "page"], picture=TINY_PICTURE, pages=2)


def mentions(path, n):
    """A book whose spine lists its picture `n` times, and nothing else."""
    return book(path, [], [], picture=TINY_PICTURE, pages=n,
                more_refs=repeat(b'    <itemref idref="pic"/>\n', n))


def big_pictures(path, size, n=8):
    """A real book whose spine starts with `n` pictures of `size` bytes of
    zeros each."""
    items = [(f"p{i}", f"p{i}.jpg", filler(size, b"\0"), "image/jpeg")
             for i in range(1, n + 1)]
    return book(path, items, [i for i, _, _, _ in items] + ["page"],
                picture=TINY_PICTURE, pages=n + 1)


def directory_records(path, n):
    """A real book with `n` more central-directory records, each of the
    directory "a/" and all pointing at one local header."""
    return book(path, [], ["page"], picture=TINY_PICTURE, directories=n)


def shown_pictures(path, n):
    """A real book whose spine starts with a page showing its picture `n`
    times, one <img> each: --all-pages takes it once."""
    page = Content(PAGE_HEAD.encode(),
                   *repeat(b'<img src="pic.jpg" alt=""/>\n', n),
                   PAGE_TAIL.encode())
    return book(path, [("big", "big.xhtml", page, "application/xhtml+xml")],
                ["big", "page"], picture=TINY_PICTURE, pages=2)


def long_page_attribute(path, size):
    """A real book whose spine starts with a page whose paragraph has a
    `size`-byte attribute, then shows the picture."""
    page = Content(PAGE_HEAD.encode() + b'<p title="',
                   *filler(size, b"a").pieces,
                   b'"><img src="pic.jpg" alt=""/></p>\n' + PAGE_TAIL.encode())
    return book(path, [("big", "big.xhtml", page, "application/xhtml+xml")],
                ["big", "page"], picture=TINY_PICTURE, pages=2)


def data_url(path, size):
    """A real book whose spine starts with a page whose picture is a data:
    URL of `size` bytes of base64 "A": a page of size * 3 / 4 zeros."""
    page = Content(PAGE_HEAD.encode() + b'<img src="data:image/jpeg;base64,',
                   *filler(size, b"A").pieces,
                   b'" alt=""/>\n' + PAGE_TAIL.encode())
    return book(path, [("big", "big.xhtml", page, "application/xhtml+xml")],
                ["big", "page"], picture=TINY_PICTURE, pages=2)


def random_pictures(path, size, n, fillers=8):
    """A real book whose spine starts with `n` pictures of `size` random
    bytes each, stored, which compress to no less; then `fillers` deflated
    entries of 15 MiB of zeros that no page names, read ahead while those
    pages are compressed."""
    rng = random.Random(size)
    items = [(f"p{i}", f"p{i}.jpg", Content(rng.randbytes(size)),
              "image/jpeg") for i in range(1, n + 1)]
    extra = [(f"OPS/filler{i}.bin", filler(15 * MIB, b"\0"))
             for i in range(fillers)]
    return book(path, items, [i for i, _, _, _ in items] + ["page"],
                extra=extra, picture=TINY_PICTURE, pages=n + 1, method=STORE)


def missing_refs(path, n):
    """A real book whose spine lists its page, then `n` entries each naming
    an id of its own that no item has."""
    refs, block = [], []
    for i in range(n):
        block.append(f'    <itemref idref="missing-{i}"/>\n')
        if len(block) == 65536:
            refs.append("".join(block).encode())
            block = []
    if block:
        refs.append("".join(block).encode())
    return book(path, [], ["page"], more_refs=refs)


def data_pictures(path, n):
    """A real book whose spine starts with a page showing `n` tiny data:
    pictures, each of its own ("data:,0", "data:,1", ...): --all-pages makes
    a page of each."""
    lines = b"".join(b'<img src="data:,%d" alt=""/>\n' % i for i in range(n))
    page = Content(PAGE_HEAD.encode(), lines, PAGE_TAIL.encode())
    return book(path, [("big", "big.xhtml", page, "application/xhtml+xml")],
                ["big", "page"], picture=TINY_PICTURE, pages=n + 1)


def remote_references(path, n, size):
    """A real book whose spine starts with a page showing `n` distinct
    remote references of `size` bytes each, none in the book."""
    pieces = [PAGE_HEAD.encode()]
    for i in range(n):
        start = b'<img src="https://example.com/%d/' % i
        pieces.append(start + b"a" * (size - len(start) + len(b'<img src="'))
                      + b'"/>\n')
    pieces.append(PAGE_TAIL.encode())
    page = Content(b"".join(pieces))
    return book(path, [("big", "big.xhtml", page, "application/xhtml+xml")],
                ["big", "page"], picture=TINY_PICTURE, pages=2)


def repeated_remote_reference(path, n, size):
    """A real book whose spine lists `n` pages, each showing the same
    remote reference of `size` bytes, then the picture page."""
    ref = b"https://example.com/" + b"a" * (size - 20)
    page = Content(PAGE_HEAD.encode() + b'<img src="' + ref + b'"/>\n'
                   + PAGE_TAIL.encode())
    items = [(f"r{i}", f"r{i}.xhtml", page, "application/xhtml+xml")
             for i in range(n)]
    return book(path, items, [i for i, _, _, _ in items] + ["page"],
                picture=TINY_PICTURE, pages=1)
