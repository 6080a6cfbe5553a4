#!/usr/bin/env python3
"""The Python peer: extract the whole EPUB with zipfile, then write the page
pictures, in reading order, into a new ZIP deflated at level 5 and named
01.jpg, 02.jpg... as a CBZ wants them.

usage: py_pipeline.py BOOK.epub DIR OUT.zip PAGES
PAGES lists the picture entry names in reading order, one a line.
"""

import os
import sys
import zipfile


def main():
    book, outdir, out, listing = sys.argv[1:5]
    with zipfile.ZipFile(book) as z:
        z.extractall(outdir)
    with open(listing) as f:
        pages = [line.rstrip("\n") for line in f if line.strip()]
    width = len(str(len(pages)))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=5) as z:
        for n, page in enumerate(pages, 1):
            name = f"{n:0{width}d}{os.path.splitext(page)[1]}"
            z.write(os.path.join(outdir, page), name)


if __name__ == "__main__":
    main()
