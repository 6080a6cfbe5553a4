#!/usr/bin/env python3
"""Bookkeeping for bench/run: checks a tool's output, turns one tool's
measurements into a result row, and prints the table of all rows.

usage: report.py check OUTPUT PAGES [comicinfo | unpacked BOOK]
         OUTPUT is a ZIP (or a folder) that must hold PAGES page pictures,
         and ComicInfo.xml as its last entry when "comicinfo" is given;
         with "unpacked", a folder that holds every file of the EPUB BOOK
         at its size.
       report.py row BOOK ID TOOL HYPERFINE.json TIME-V.txt OUTPUT [FAILURE]
         ID is the page count, after "c" for the colour comic or "h" for
         a real book, with "s" when the pictures are stored.
       report.py table ROWS.tsv
       report.py library-row NAME HYPERFINE.json TIME-V.txt
         bench/library's row for one recipe (tab-separated: name, median,
         stddev, min, max, CPU s, peak MB).
       report.py library-table ROWS.tsv BOOKS MB
         bench/library's table; a row whose second field is FAILED holds
         the reason in its third.
       report.py curve ROWS.tsv DATA
         gnuplot data for the scaling curve into DATA: two blocks per tool,
         EPUB MB and median seconds per book with deflated pictures, the
         manga books in the first, the colour book in the second (a point
         off the chart when the tool has no colour row); prints the tools'
         names, in block order. The real books stay off the curve.
"""

import json
import os
import re
import sys
import zipfile

MB = 1e6  # sizes and rates are in decimal megabytes
FIELDS = ["book", "pages", "epub_mb", "data_mb", "tool", "failure",
          "median", "stddev", "min", "max", "runs", "cpu", "rss_mb", "out_mb",
          "stored", "colour", "real"]
# Under each book, inkbinder's ratios to these tools, where they ran.
BASELINES = ["floor", "unzip", "limit"]


def check_unpacked(folder, book):
    """Whether `folder` holds every file of the ZIP `book` at its size."""
    with zipfile.ZipFile(book) as z:
        for info in z.infolist():
            if info.is_dir():
                continue
            path = os.path.join(folder, info.filename)
            if not os.path.isfile(path):
                return f"{folder}: no {info.filename}"
            if os.path.getsize(path) != info.file_size:
                return f"{path}: {os.path.getsize(path)} bytes instead of {info.file_size}"
    return None


def check(output, pages, comicinfo):
    if os.path.isdir(output):
        names = sorted(os.listdir(output))
    else:
        with zipfile.ZipFile(output) as z:
            bad = z.testzip()
            if bad:
                return f"{output}: entry {bad} is damaged"
            names = z.namelist()
    if comicinfo:
        if not names or names[-1] != "ComicInfo.xml":
            return f"{output}: ComicInfo.xml is not the last entry"
        names = names[:-1]
    if len(names) != pages:
        return f"{output}: {len(names)} pages instead of {pages}"
    return None


def time_v(path):
    """CPU seconds (user + system) and peak resident set in MB from a
    /usr/bin/time -v report."""
    text = open(path).read()

    def field(label):
        m = re.search(rf"^\s*{re.escape(label)}: (\S+)$", text, re.M)
        return float(m.group(1)) if m else float("nan")

    cpu = field("User time (seconds)") + field("System time (seconds)")
    return cpu, field("Maximum resident set size (kbytes)") * 1024 / MB


def size_of(path):
    """Bytes in a file, or in all files under a folder."""
    if os.path.isdir(path):
        return sum(os.path.getsize(os.path.join(d, f))
                   for d, _, files in os.walk(path) for f in files)
    return os.path.getsize(path)


def row(book, book_id, tool, hyperfine_json, time_v_txt, output, failure=""):
    with zipfile.ZipFile(book) as z:
        data = sum(i.file_size for i in z.infolist() if i.filename.startswith("OPS/images/"))
    stored = book_id.endswith("s")
    colour = book_id.startswith("c")
    real = book_id.startswith("h")
    values = {"book": os.path.basename(book), "pages": book_id.lstrip("ch").rstrip("s"),
              "epub_mb": f"{os.path.getsize(book) / MB:.1f}", "data_mb": f"{data / MB:.1f}",
              "tool": tool, "failure": failure.replace("\t", " "),
              "stored": "1" if stored else "", "colour": "1" if colour else "",
              "real": "1" if real else ""}
    if not failure:
        result = json.load(open(hyperfine_json))["results"][0]
        cpu, rss = time_v(time_v_txt)
        # The mean over the timed runs where hyperfine gives it: one run's
        # CPU time swings by a quarter on a virtual machine.
        if "user" in result and "system" in result:
            cpu = result["user"] + result["system"]
        values.update(median=f"{result['median']:.4f}", stddev=f"{result['stddev'] or 0:.4f}",
                      min=f"{result['min']:.4f}", max=f"{result['max']:.4f}",
                      runs=str(len(result["times"])), cpu=f"{cpu:.4f}", rss_mb=f"{rss:.1f}",
                      out_mb=f"{size_of(output) / MB:.2f}")
    print("\t".join(str(values.get(f, "")) for f in FIELDS))


def ratio(mine, theirs):
    """mine / theirs to two places, "n/a" when theirs is nil."""
    return f"{float(mine) / float(theirs):.2f}" if float(theirs) else "n/a"


def read_rows(rows_tsv):
    return [dict(zip(FIELDS, line.rstrip("\n").split("\t")))
            for line in open(rows_tsv) if line.strip()]


def table(rows_tsv):
    rows = read_rows(rows_tsv)
    books = []
    for r in rows:
        if r["book"] not in books:
            books.append(r["book"])
    out = []
    head = (f"{'tool':<10} {'median s':>9} {'± s':>7} {'runs':>4} {'CPU s':>7} "
            f"{'peak MB':>8} {'out MB':>8}   inkbinder/tool: wall  CPU")
    per_mb = []
    for book in books:
        mine = [r for r in rows if r["book"] == book]
        first = mine[0]
        kind = "stored" if first.get("stored") else "deflated"
        if first.get("colour"):
            kind = "colour, " + kind
        if first.get("real"):
            kind = ("real book haruko-jpeg" if first["pages"] != "1"
                    else "the first picture of haruko-jpeg") + ", " + kind
        pages = first["pages"] + (" page" if first["pages"] == "1" else " pages")
        out.append(f"{book}: {pages} ({kind}), EPUB {first['epub_mb']} MB, "
                   f"page data {first['data_mb']} MB")
        out.append("  " + head)
        ink = next((r for r in mine if r["tool"] == "inkbinder" and not r["failure"]), None)
        for r in mine:
            if r["failure"]:
                out.append(f"  {r['tool']:<10} FAILED: {r['failure']}")
                continue
            if r["tool"] == "inkbinder":
                wall = cpu = "-"
            elif ink:
                wall = ratio(ink["median"], r["median"])
                cpu = ratio(ink["cpu"], r["cpu"])
            else:
                wall = cpu = "n/a"
            out.append(f"  {r['tool']:<10} {float(r['median']):>9.3f} {float(r['stddev']):>7.3f} "
                       f"{r['runs']:>4} {float(r['cpu']):>7.3f} {float(r['rss_mb']):>8.1f} "
                       f"{float(r['out_mb']):>8.2f} {wall:>24} {cpu:>4}")
        if ink:
            ratios = []
            for tool in BASELINES:
                base = next((r for r in mine if r["tool"] == tool and not r["failure"]), None)
                if base:
                    ratios.append(f"÷ {tool}: wall {ratio(ink['median'], base['median'])}, "
                                  f"CPU {ratio(ink['cpu'], base['cpu'])}")
            if ratios:
                out.append("  inkbinder " + "; ".join(ratios))
            kind = " colour" if first.get("colour") else ""
            kind += " pages, stored" if first.get("stored") else " pages"
            if first.get("real"):
                kind += " of haruko-jpeg"
            per_mb.append(f"{first['pages']}{kind}: "
                          f"{1000 * float(ink['median']) / float(first['data_mb']):.1f} ms/MB")
        out.append("")
    if per_mb:
        out.append("inkbinder wall time per MB of page data: " + ", ".join(per_mb))
    else:
        out.append("inkbinder wall time per MB of page data: n/a (no successful inkbinder run)")
    print("\n".join(out))


def curve(rows_tsv, data):
    rows = [r for r in read_rows(rows_tsv)
            if not r["failure"] and not r.get("stored") and not r.get("real")]
    tools = []
    for r in rows:
        if r["tool"] not in tools:
            tools.append(r["tool"])
    blocks = []
    for tool in tools:
        for colour, label in (("", "manga"), ("1", "colour")):
            points = sorted((float(r["epub_mb"]), float(r["median"])) for r in rows
                            if r["tool"] == tool and r.get("colour", "") == colour)
            # gnuplot wants every block to hold a point: an empty one would
            # shift the blocks after it, so it gets one where no axis reaches.
            lines = [f"{x} {y}" for x, y in points] or ["-1 -1"]
            blocks.append("\n".join([f"# {tool}, {label}"] + lines))
    with open(data, "w") as f:
        f.write("\n\n\n".join(blocks) + "\n")
    print(" ".join(tools))


def library_row(name, hyperfine_json, time_v_txt):
    result = json.load(open(hyperfine_json))["results"][0]
    cpu, rss = time_v(time_v_txt)
    print(f"{name}\t{result['median']:.3f}\t{result['stddev'] or 0:.3f}\t"
          f"{result['min']:.3f}\t{result['max']:.3f}\t{cpu:.2f}\t{rss:.1f}")


def library_table(rows_tsv, books, mb):
    books, mb = int(books), float(mb)
    rows = [line.rstrip("\n").split("\t") for line in open(rows_tsv) if line.strip()]
    loop = next((float(r[1]) for r in rows if r[0] == "loop" and r[1] != "FAILED"), None)
    print(f"{'recipe':<10} {'median s':>9} {'± s':>7} {'CPU s':>7} {'peak MB':>8} "
          f"{'books/s':>8} {'MB/s':>7} {'speed-up':>9}")
    for r in rows:
        if r[1] == "FAILED":
            print(f"{r[0]:<10} FAILED: {r[2]}")
            continue
        median = float(r[1])
        up = f"{loop / median:.2f}" if loop else "n/a"
        print(f"{r[0]:<10} {median:>9.3f} {float(r[2]):>7.3f} {float(r[5]):>7.2f} "
              f"{float(r[6]):>8.1f} {books / median:>8.1f} {mb / median:>7.0f} {up:>9}")


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "check":
        if args[2:3] == ["unpacked"]:
            problem = check_unpacked(args[0], args[3])
        else:
            problem = check(args[0], int(args[1]), args[2:] == ["comicinfo"])
        if problem:
            print(problem)
            sys.exit(1)
    elif cmd == "row":
        row(*args)
    elif cmd == "table":
        table(*args)
    elif cmd == "library-row":
        library_row(*args)
    elif cmd == "library-table":
        library_table(*args)
    elif cmd == "curve":
        curve(*args)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
