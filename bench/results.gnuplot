# The benchmark's chart: each peer's median ratio to ours, one cluster of bars
# a figure; 1 is a tie. bench.cpp runs it with gnuplot -e setting `data`
# (results.dat), `output` (results.png) and `peers` (the number of peers).
set terminal pngcairo size 1200,640 font 'sans,10'
set output output
set title 'Peers against ours: median ratio (above 1: ours does better)'
set datafile missing '?'
set style data histograms
set style histogram cluster gap 1
set style fill solid 0.8 border -1
set logscale y 2
set grid ytics
set xtics rotate by -35 scale 0 font ',9'
set key top left
set bmargin 10
set rmargin 18
set yrange [0.5:*]
plot for [column=2:peers + 1] data using column:xtic(1) title columnheader, 1 notitle with lines lw 2 lc 'black'
