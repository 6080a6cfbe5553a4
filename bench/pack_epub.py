#!/usr/bin/env python3
"""Packs a picture-book EPUB 3 from the benchmark's page pool.

The book has one XHTML page per picture, each holding a single <img> on one
line, a navigation document, and a spine of the XHTML pages. Pool pictures
are reused under new names: every round of the pool is a fresh seeded
shuffle, so a book of N pages weighs about N/len(pool) times the pool.
The stored "mimetype" entry comes first; everything else is deflated, as
EPUB producers do, except the pictures with --stored-pages, which are then
stored as they are (as some producers do with JPEGs).

With --folder it packs an unpacked EPUB instead, as the tests do: the
stored "mimetype" first, then META-INF/container.xml, then every other file
in byte-wise name order, deflated.

usage: pack_epub.py [--stored-pages] POOLDIR PAGES SEED OUT.epub OUT.pages
       pack_epub.py --folder DIR OUT.epub OUT.pages
OUT.pages receives the picture entry names in reading order, one a line
(for a folder, the spine items that are pictures).
"""

import os
import posixpath
import random
import sys
import zipfile
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

CONTAINER = """<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles>
    <rootfile full-path="OPS/content.opf" media-type="application/oebps-package+xml"/>
  </rootfiles>
</container>
"""

PAGE = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="ja">
<head>
<meta charset="UTF-8"/>
<title>{title}</title>
<meta name="viewport" content="width={w}, height={h}"/>
</head>
<body>
<div class="page">
<img src="../images/{name}" alt="page {n}"/>
</div>
</body>
</html>
"""

MEDIA = {".jpg": "image/jpeg", ".png": "image/png"}
MIMETYPE = "mimetype"
CONTAINER_PATH = "META-INF/container.xml"
CONTAINER_NS = "{urn:oasis:names:tc:opendocument:xmlns:container}"
OPF_NS = "{http://www.idpf.org/2007/opf}"
DATE = (2024, 1, 1, 0, 0, 0)


def image_size(path):
    """Width and height of a JPEG or PNG, read from its header."""
    with open(path, "rb") as f:
        data = f.read(1 << 16)
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")
    i = 2
    while i < len(data):
        marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            return int.from_bytes(data[i + 7:i + 9], "big"), int.from_bytes(data[i + 5:i + 7], "big")
        i += 2 + length
    raise ValueError(f"{path}: no frame header")


def spine_pictures(folder):
    """Entry names of the pictures the spine of an unpacked EPUB lists, in
    reading order."""
    container = ET.parse(os.path.join(folder, CONTAINER_PATH))
    opf_path = container.find(f".//{CONTAINER_NS}rootfile").get("full-path")
    opf = ET.parse(os.path.join(folder, opf_path))
    items = {i.get("id"): i for i in opf.iter(f"{OPF_NS}item")}
    pictures = []
    for ref in opf.iter(f"{OPF_NS}itemref"):
        item = items[ref.get("idref")]
        if item.get("media-type", "").startswith("image/"):
            pictures.append(posixpath.join(posixpath.dirname(opf_path), item.get("href")))
    return pictures


def pack_folder(folder, out, listing):
    # Byte-wise order, as the names are spelt in the archive.
    names = sorted((os.path.relpath(os.path.join(d, f), folder).replace(os.sep, "/")
                    for d, _, files in os.walk(folder) for f in files),
                   key=lambda n: n.encode())
    names.remove(MIMETYPE)
    if CONTAINER_PATH in names:
        names.remove(CONTAINER_PATH)
        names.insert(0, CONTAINER_PATH)
    tmp = out + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        for name in [MIMETYPE] + names:
            with open(os.path.join(folder, name), "rb") as f:
                body = f.read()
            z.writestr(zipfile.ZipInfo(name, DATE), body,
                       compress_type=zipfile.ZIP_STORED if name == MIMETYPE
                       else zipfile.ZIP_DEFLATED)
    with open(listing + ".part", "w") as f:
        f.writelines(f"{name}\n" for name in spine_pictures(folder))
    os.replace(listing + ".part", listing)
    os.replace(tmp, out)


def main():
    args = sys.argv[1:]
    if args[:1] == ["--folder"]:
        pack_folder(*args[1:4])
        return
    stored_pages = args[:1] == ["--stored-pages"]
    if stored_pages:
        args = args[1:]
    pooldir, pages, seed, out, listing = args[:5]
    pages = int(pages)
    pool = sorted(p for p in os.listdir(pooldir) if os.path.splitext(p)[1] in MEDIA)
    rng = random.Random(f"book:{seed}")
    order = []
    while len(order) < pages:
        round_ = pool[:]
        rng.shuffle(round_)
        order += round_
    order = order[:pages]
    sizes = {p: image_size(os.path.join(pooldir, p)) for p in pool}

    title = f"Benchmark Picture Book ({pages} pages)"
    names = [f"p{n:04d}{os.path.splitext(src)[1]}" for n, src in enumerate(order, 1)]
    manifest, spine = [], []
    for n, name in enumerate(names, 1):
        props = ' properties="cover-image"' if n == 1 else ""
        manifest.append(f'    <item id="x{n:04d}" href="xhtml/p{n:04d}.xhtml" '
                        f'media-type="application/xhtml+xml"/>')
        manifest.append(f'    <item id="i{n:04d}" href="images/{name}" '
                        f'media-type="{MEDIA[os.path.splitext(name)[1]]}"{props}/>')
        spine.append(f'    <itemref idref="x{n:04d}"/>')
    opf = f"""<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="bookid" xml:lang="ja">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="bookid">urn:uuid:00000000-0000-4000-8000-{pages:012d}</dc:identifier>
    <dc:title>{escape(title)}</dc:title>
    <dc:language>ja</dc:language>
    <dc:creator id="creator01">Bench Mangaka</dc:creator>
    <meta refines="#creator01" property="role" scheme="marc:relators">aut</meta>
    <dc:publisher>inkbinder bench</dc:publisher>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>
    <meta property="rendition:layout">pre-paginated</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
{chr(10).join(manifest)}
  </manifest>
  <spine page-progression-direction="rtl">
{chr(10).join(spine)}
  </spine>
</package>
"""
    nav = f"""<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">
<head><title>{escape(title)}</title></head>
<body>
<nav epub:type="toc" id="toc"><ol><li><a href="xhtml/p0001.xhtml">{escape(title)}</a></li></ol></nav>
</body>
</html>
"""

    tmp = out + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype", DATE),
                   "application/epub+zip", compress_type=zipfile.ZIP_STORED)

        def text(name, body):
            z.writestr(zipfile.ZipInfo(name, DATE), body,
                       compress_type=zipfile.ZIP_DEFLATED)

        text("META-INF/container.xml", CONTAINER)
        text("OPS/content.opf", opf)
        text("OPS/nav.xhtml", nav)
        for n, (src, name) in enumerate(zip(order, names), 1):
            w, h = sizes[src]
            text(f"OPS/xhtml/p{n:04d}.xhtml",
                 PAGE.format(title=f"page {n}", w=w, h=h, name=name, n=n))
        for src, name in zip(order, names):
            info = zipfile.ZipInfo(f"OPS/images/{name}", DATE)
            info.compress_type = zipfile.ZIP_STORED if stored_pages else zipfile.ZIP_DEFLATED
            with open(os.path.join(pooldir, src), "rb") as f, z.open(info, "w") as dst:
                while chunk := f.read(1 << 20):
                    dst.write(chunk)
    with open(listing + ".part", "w") as f:
        f.writelines(f"OPS/images/{name}\n" for name in names)
    os.replace(listing + ".part", listing)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
