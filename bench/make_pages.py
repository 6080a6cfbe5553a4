#!/usr/bin/env python3
"""Draws the benchmark's pools of page pictures with ImageMagick.

By default every page is a manga-like scan: panels with borders, halftone
screentone, grey washes, line art (speed lines, heads, curves, solid blacks)
and a little paper grain; most pages are grey JPEGs, some colour JPEGs, a few
PNGs, about half a megabyte each. With --colour every page is a colour comic
page at a scanner's size: painted panel backgrounds, flat-coloured shapes,
the same line art, and the grain of a colour scan; JPEGs of 1 to 6 MB and a
few large PNGs (digital colouring without grain). A pool is a pure function
of the seed and the style: the layout comes from Python's seeded generator
and ImageMagick's noise from its -seed option.

usage: make_pages.py [--colour] CONVERT SEED COUNT OUTDIR [JOBS]
Pages already in OUTDIR are kept; each new one is written under a temporary
name first, so an interrupted run leaves no half page behind.
"""

import concurrent.futures
import os
import random
import subprocess
import sys

# Print sizes in pixels, from a small manga scan to A4 at 300 dpi, each listed
# as often as it should come up: most books are scanned at the smaller sizes.
SIZES = [(1200, 1700)] * 5 + [(1400, 2000)] * 4 + [(1600, 2400)] * 2 + [
    (1654, 2339), (1800, 2560), (2000, 2900), (2480, 3508)]


# Share of panels laid with screentone, and the range of the grain's strength:
# together with the sizes they set a page's weight, about half a megabyte.
TONED = 0.25
NOISE = (0.02, 0.06)


def kind_of(index):
    """Grey JPEG for most pages, colour JPEG for one in seven, PNG for one in
    thirteen (a clean digital line-art page)."""
    if index % 13 == 6:
        return "png"
    if index % 7 == 3:
        return "colour"
    return "grey"


def panels(rng, w, h):
    """Splits the page inside its margins into 2-4 rows of 1-3 panels."""
    mx, my, gap = w // 16, h // 18, w // 60
    rows = rng.randint(2, 4)
    cuts = sorted(rng.sample(range(1, 20), rows - 1))
    ys = [my] + [my + (h - 2 * my) * c // 20 for c in cuts] + [h - my]
    boxes = []
    for r in range(rows):
        cols = rng.randint(1, 3)
        xcuts = sorted(rng.sample(range(3, 18), cols - 1))
        xs = [mx] + [mx + (w - 2 * mx) * c // 20 for c in xcuts] + [w - mx]
        for c in range(cols):
            boxes.append((xs[c] + gap // 2 * (c > 0), ys[r] + gap // 2 * (r > 0),
                          xs[c + 1] - gap // 2 * (c < cols - 1),
                          ys[r + 1] - gap // 2 * (r < rows - 1)))
    return boxes


def line_art(rng, box, scale):
    """Draw primitives for one panel: speed lines from a focus, a head or two,
    curves and a solid black shape."""
    x0, y0, x1, y1 = box
    pw, ph = x1 - x0, y1 - y0
    out = []
    if rng.random() < 0.5:  # speed lines towards a focus point
        fx, fy = rng.randint(x0, x1), rng.randint(y0, y1)
        out.append(f"stroke-width {max(1, scale // 2)}")
        for _ in range(rng.randint(20, 60)):
            ex = rng.choice([x0, x1, rng.randint(x0, x1)])
            ey = rng.choice([y0, y1]) if ex not in (x0, x1) else rng.randint(y0, y1)
            sx = fx + (ex - fx) * rng.uniform(0.2, 0.6)
            sy = fy + (ey - fy) * rng.uniform(0.2, 0.6)
            out.append(f"line {sx:.0f},{sy:.0f} {ex},{ey}")
    for _ in range(rng.randint(1, 3)):  # heads with eyes
        r = rng.randint(min(pw, ph) // 8, min(pw, ph) // 4)
        cx, cy = rng.randint(x0 + r, x1 - r), rng.randint(y0 + r * 6 // 5, y1 - r * 6 // 5)
        out.append(f"stroke-width {scale}")
        out.append("fill white")
        out.append(f"ellipse {cx},{cy} {r},{int(r * 1.2)} 0,360")
        out.append("fill black")
        for side in (-1, 1):
            ex, ey = cx + side * r // 3, cy
            out.append(f"ellipse {ex},{ey} {r // 8},{r // 5} 0,360")
        out.append("fill none")
        out.append(f"arc {cx - r // 3},{cy + r // 4} {cx + r // 3},{cy + r // 2} 20,160")
    out.append(f"stroke-width {max(1, scale * 2 // 3)}")
    for _ in range(rng.randint(4, 12)):  # hair and cloth folds
        pts = " ".join(f"{rng.randint(x0, x1)},{rng.randint(y0, y1)}" for _ in range(4))
        out.append(f"bezier {pts}")
    if rng.random() < 0.6:  # a solid black area
        pts = " ".join(f"{rng.randint(x0, x1)},{rng.randint(y0, y1)}" for _ in range(5))
        out.append("fill black")
        out.append(f"polygon {pts}")
        out.append("fill none")
    return out


# Colour comics scanned at 300 dpi (US comic, its bleed size, A4, US letter)
# and at 400 dpi (US comic), each listed as often as it should come up.
COLOUR_SIZES = [(1988, 3056)] * 3 + [(2063, 3131)] * 2 + [(2480, 3508)] * 2 + [
    (2550, 3300), (2650, 4075)]
# Strength of a colour scan's grain and JPEG quality: with the sizes they set
# a page's weight, from 1 to 6 MB.
COLOUR_NOISE = (0.15, 0.35)
COLOUR_QUALITY = (89, 95)
PALETTE = ["#d04030", "#3060c0", "#f0c020", "#40a050", "#e08040", "#8050b0",
           "#f0c8a0", "#202840", "#a0d0f0", "#c02060"]


def colour_kind_of(index):
    """A PNG for one page in ten (digital colouring), JPEG otherwise."""
    return "png" if index % 10 == 5 else "jpg"


def colour_command(convert, seed, index, path):
    rng = random.Random(f"colour:{seed}:{index}")
    kind = colour_kind_of(index)
    w, h = COLOUR_SIZES[rng.randrange(len(COLOUR_SIZES))]
    scale = max(3, w // 400)
    boxes = panels(rng, w, h)
    size = f"{w}x{h}"
    paper = "white" if kind == "png" else "#f4efe4"
    # Painted backgrounds in every panel: colour clouds drawn at a quarter of
    # the size and scaled up, masked to the panels.
    draws = [f"rectangle {x0},{y0} {x1},{y1}" for x0, y0, x1, y1 in boxes]
    args = [convert, "-limit", "thread", "1", "-seed", str(rng.randrange(1 << 30)),
            "-size", size, f"xc:{paper}",
            "(", "-size", f"{w // 4}x{h // 4}", "plasma:fractal", "-blur", "0x2",
            "-resize", f"{size}!", ")",
            "(", "-size", size, "xc:black", "-fill", "white", "-draw", " ".join(draws), ")",
            "-composite"]
    # Flat-coloured shapes with ink outlines, then the line art on top.
    draws = ["stroke black", f"stroke-width {scale}"]
    for x0, y0, x1, y1 in boxes:
        for _ in range(rng.randint(1, 3)):
            draws.append(f"fill {rng.choice(PALETTE)}")
            if rng.random() < 0.5:
                pts = " ".join(f"{rng.randint(x0, x1)},{rng.randint(y0, y1)}" for _ in range(5))
                draws.append(f"polygon {pts}")
            else:
                rx, ry = (x1 - x0) // rng.randint(4, 8), (y1 - y0) // rng.randint(4, 8)
                cx, cy = rng.randint(x0 + rx, x1 - rx), rng.randint(y0 + ry, y1 - ry)
                draws.append(f"ellipse {cx},{cy} {rx},{ry} 0,360")
    draws.append("fill none")
    for box in boxes:
        draws += line_art(rng, box, scale)
    draws.append(f"stroke-width {scale * 2}")
    draws += [f"rectangle {x0},{y0} {x1},{y1}" for x0, y0, x1, y1 in boxes]
    args += ["-draw", " ".join(draws)]
    if kind == "png":
        args += ["-depth", "8", "-define", "png:compression-level=6"]
        return args, f"{path}.png"
    skew = rng.uniform(0.15, 0.6) * rng.choice([-1, 1])
    args += ["-virtual-pixel", "white", "-distort", "SRT", f"{skew:.2f}",
             "-attenuate", f"{rng.uniform(*COLOUR_NOISE):.2f}", "+noise", "Gaussian",
             "-quality", str(rng.randint(*COLOUR_QUALITY)),
             "-sampling-factor", rng.choice(["1x1", "1x1", "2x2"])]
    return args, f"{path}.jpg"


def command(convert, seed, index, path):
    rng = random.Random(f"{seed}:{index}")
    kind = kind_of(index)
    w, h = SIZES[rng.randrange(len(SIZES))]
    if kind == "png":
        w, h = SIZES[0]
    scale = max(3, w // 400)
    boxes = panels(rng, w, h)
    toned = [b for b in boxes if rng.random() < TONED]
    washed = [b for b in boxes if b not in toned and rng.random() < 0.5]
    size = f"{w}x{h}"

    def plasma(colours, blur):
        # Drawn at a quarter of the size and scaled up: the same soft clouds
        # in a fraction of the time.
        return ["-size", f"{w // 4}x{h // 4}", f"plasma:{colours}", "-blur", f"0x{blur}",
                "-resize", f"{size}!"]

    def mask(chosen):
        draws = [f"rectangle {x0},{y0} {x1},{y1}" for x0, y0, x1, y1 in chosen]
        return ["(", "-size", size, "xc:black", "-fill", "white",
                "-draw", " ".join(draws) or "point 0,0", ")"]

    # One thread: the jobs run side by side already, and the noise then comes
    # out the same whatever the machine's core count.
    args = [convert, "-limit", "thread", "1", "-seed", str(rng.randrange(1 << 30)),
            "-size", size, "xc:white"]
    if kind == "colour":
        args += ["("] + plasma("fractal", 1) + [")"]
        args += mask(toned + washed) + ["-composite"]
    else:
        # Screentone: a blurred plasma turned into halftone dots.
        # Slightly soft, as a scanner sees printed dots.
        dots = rng.choice(["h6x6a", "h8x8a", "h8x8o"])
        args += ["("] + plasma("grey30-grey90", 1) + [
            "-colorspace", "Gray", "-ordered-dither", dots, "-blur", "0x1", ")"]
        args += mask(toned) + ["-composite"]
        # Washes: soft grey gradients as a scanned ink wash gives.
        args += ["("] + plasma("grey55-grey95", 2) + ["-colorspace", "Gray", ")"]
        args += mask(washed) + ["-composite"]
    draws = ["stroke black", "fill none"]
    for box in boxes:
        draws += line_art(rng, box, scale)
    draws.append(f"stroke-width {scale * 2}")
    draws += [f"rectangle {x0},{y0} {x1},{y1}" for x0, y0, x1, y1 in boxes]
    args += ["-draw", " ".join(draws)]
    # A scanned page is never quite straight; the skew also keeps the
    # screentone from lining up with the JPEG blocks, which would leave
    # repeats for deflate to find. PNG pages are born digital and straight.
    skew = rng.uniform(0.15, 0.6) * rng.choice([-1, 1])
    if kind != "png":
        args += ["-virtual-pixel", "white", "-distort", "SRT", f"{skew:.2f}"]
    if kind == "png":
        args += ["-colorspace", "Gray", "-depth", "8", "-define", "png:compression-level=9"]
    else:
        # Paper grain and scanner noise, then JPEG at a producer's quality.
        args += ["-attenuate", f"{rng.uniform(*NOISE):.2f}", "+noise", "Gaussian"]
        if kind == "grey":
            args += ["-colorspace", "Gray"]
        args += ["-quality", str(rng.randint(85, 92)), "-sampling-factor", "2x2"]
    ext = "png" if kind == "png" else "jpg"
    return args, f"{path}.{ext}"


def main():
    argv = sys.argv[1:]
    make = command
    if argv[:1] == ["--colour"]:
        make, argv = colour_command, argv[1:]
    convert, seed, count, outdir = argv[0], argv[1], int(argv[2]), argv[3]
    jobs = int(argv[4]) if len(argv) > 4 else 2
    os.makedirs(outdir, exist_ok=True)
    todo = []
    for index in range(count):
        args, target = make(convert, seed, index, os.path.join(outdir, f"page{index:03d}"))
        if not os.path.exists(target):
            todo.append((args, target))

    def draw(job):
        args, target = job
        ext = os.path.splitext(target)[1]
        tmp = target + ".part" + ext
        subprocess.run(args + [tmp], check=True)
        os.replace(tmp, target)
        return target

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for done, target in enumerate(pool.map(draw, todo), 1):
            print(f"  page {done}/{len(todo)}: {os.path.basename(target)} "
                  f"({os.path.getsize(target) / 1e6:.2f} MB)", file=sys.stderr)


if __name__ == "__main__":
    main()
