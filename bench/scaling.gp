# The scaling curve of bench/run: median wall seconds against book size, one
# line per tool through the manga books, and the colour comic as a square of
# the tool's colour. Run by bench/run as
#   gnuplot -e "data='FILE'; tools='NAMES'; out='SVG'" bench/scaling.gp
# where FILE holds two blocks of "EPUB-MB SECONDS" lines per tool (the manga
# books, then the colour book), in the order of the space-separated NAMES
# (`report.py curve`).
set terminal svg size 720,440 dynamic font "sans,13" background "white"
set output out
set title "Seconds per book, median of hyperfine runs"
set xlabel "EPUB size (MB)"
set ylabel "seconds"
set logscale xy
set grid
set key top left
plot for [i=1:words(tools)] data index 2*i-2 using 1:2 \
       with linespoints lw 2 pt 7 lc i title word(tools, i), \
     for [i=1:words(tools)] data index 2*i-1 using 1:2 \
       with points pt 5 ps 1.6 lc i notitle, \
     keyentry with points pt 5 ps 1.6 lc "black" title "colour comic"
