# shellcheck shell=bash disable=SC2034,SC2154  # variables shared with the sourcing script
# Shared by bench/run and bench/library, which source it after setting
# $bench (this folder) and $root (the repository): the Debian packages they
# need, the program to time, and the page pools in the cache.
#
# Environment:
#   INKBINDER    the program to time (default: build/inkbinder of this
#                repository, built with `make` when missing)
#   INKBINDER_LIMIT  bench/run's limit tool (default: build/inkbinder_limit
#                of this repository, built with the default preset when
#                missing)
#   BENCH_CACHE  where the pools, the books and the scratch folders go
#                (default: bench/.cache, or build/bench/.cache)
#
# The tables and the curve go into bench/, or into build/bench/ when the
# checkout is read-only apart from build/.
#   BENCH_SEED   seed of the pools and of the page order (default: 1)

results_dir=$bench
[ -w "$bench" ] || results_dir=$root/build/bench
cache=${BENCH_CACHE:-$results_dir/.cache}
seed=${BENCH_SEED:-1}
# Versions of the pools: bump when the page drawing or the packing changes.
generator=v1        # the manga pool and its books
colour_generator=v1 # the colour pool and its books
pool=$cache/pool-$generator-seed$seed
colour_pool=$cache/colour-$colour_generator-seed$seed
python=/usr/bin/python3 # Debian's, not whatever shim comes first on PATH

say() { printf '%s\n' "$*" >&2; }

# q WORD: WORD quoted for sh, which reads no $'...' (what printf %q gives
# for a non-ASCII letter outside a UTF-8 locale).
q() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

# need_packages PKG...: installs the missing Debian packages as root, or
# prints the apt-get line and exits.
need_packages() {
  local missing=() pkg line
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  line="apt-get install -y --no-install-recommends ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    say "${0##*/} needs these Debian packages; run as root:"
    say "  apt-get update && $line"
    exit 1
  fi
  say "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  $line -qq >/dev/null
}

# find_convert: sets $convert. Debian's ImageMagick 6 is "convert" (an
# alternative for convert-im6.q16); ask for the real one by name, as another
# "convert" may come first on PATH.
find_convert() {
  local c
  convert=
  for c in /usr/bin/convert-im6.q16 /usr/bin/magick /usr/bin/convert; do
    if [ -x "$c" ] && "$c" -version 2>/dev/null | grep -q '^Version: ImageMagick'; then
      convert=$c
      return 0
    fi
  done
  say "${0##*/}: ImageMagick's convert not found"
  exit 1
}

# find_inkbinder: sets $inkbinder, and $ink_failure to why it cannot be
# timed (empty when it can).
find_inkbinder() {
  ink_failure=
  if [ -n "${INKBINDER:-}" ]; then
    inkbinder=$(realpath -- "$INKBINDER")
    [ -x "$inkbinder" ] || ink_failure="INKBINDER=$INKBINDER is not an executable file"
  else
    inkbinder=$root/build/inkbinder
    if [ ! -x "$inkbinder" ]; then
      say "building $inkbinder with make..."
      make -C "$root" >&2 || ink_failure="make failed; no $inkbinder to time"
    fi
  fi
}

# find_limit: sets $limit, the limit tool (bench/limit.cc), and
# $limit_failure to why it cannot be timed (empty when it can).
find_limit() {
  limit_failure=
  if [ -n "${INKBINDER_LIMIT:-}" ]; then
    limit=$(realpath -- "$INKBINDER_LIMIT")
    [ -x "$limit" ] || limit_failure="INKBINDER_LIMIT=$INKBINDER_LIMIT is not an executable file"
  else
    limit=$root/build/inkbinder_limit
    if [ ! -x "$limit" ]; then
      say "building $limit..."
      (cd "$root" && make >&2 && cmake --build --preset default --target inkbinder_limit >&2) ||
        limit_failure="build failed; no $limit to time"
    fi
  fi
}

# inkbinder_version: which program was timed, for the head of a table.
inkbinder_version() {
  if [ -n "${INKBINDER:-}" ]; then
    echo "inkbinder: $inkbinder"
  else
    echo "inkbinder: $inkbinder (built from $(git -C "$root" describe --always --dirty 2>/dev/null || echo "?"))"
  fi
}

# lock_cache / unlock_cache: one run at a time draws pools and packs books
# in the cache, which several runs may share.
lock_cache() {
  mkdir -p "$cache" "$results_dir"
  exec {cache_lock}>"$cache/lock"
  flock "$cache_lock"
}
unlock_cache() { exec {cache_lock}>&-; }

# scratch_dir: a new folder of this run's own in the cache, removed when
# the script exits; prints its path.
scratch_dir() { mktemp -d "$cache/run.XXXXXX"; }

# draw_pool DIR SIZE [--colour]: draws a page pool once (2 jobs); needs
# find_convert first.
draw_pool() {
  local dir=$1 size=$2 start
  shift 2
  [ ! -e "$dir/complete" ] || return 0
  say "drawing a page pool ($size pages, 2 jobs) in $dir..."
  start=$(date +%s)
  "$python" "$bench/make_pages.py" "$@" "$convert" "$seed" "$size" "$dir" 2
  touch "$dir/complete"
  say "page pool drawn in $(($(date +%s) - start)) s"
}

# pack_book [--stored-pages] POOL PAGES SEED BOOK.epub: packs a book from a
# pool, with its page list beside it (BOOK.pages), once, and checks it.
# pack_book --folder DIR BOOK.epub: the same from an unpacked EPUB.
pack_book() {
  local book=${*: -1}
  [ ! -e "$book" ] || return 0
  "$python" "$bench/pack_epub.py" "$@" "${book%.epub}.pages"
  unzip -tq "$book" >/dev/null
  "$python" -m zipfile -t "$book" >/dev/null
}
