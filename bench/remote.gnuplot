# The remote display's chart: each program's median time to its first frame
# against the round trip of the link, one line a program; the slope of a line
# is the number of round trips the program pays one after another. bench.cpp
# runs it with gnuplot -e setting `data` (remote.dat), `output` (remote.png)
# and `programs` (the number of programs). The see-through windows, the last
# two columns, are drawn dashed: GLFW's lies on top of GLFW's GL window.
set terminal pngcairo size 1200,640 font 'sans,10'
set output output
set title 'Time to the first frame over a slow link (median)'
set xlabel 'round trip (ms)'
set ylabel 'time to first frame (ms)'
set grid
set key top left
set xtics 10
set xrange [-2:52]
set yrange [0:*]
plot for [column=2:programs - 1] data using 1:column title columnheader with linespoints lw 2 pt 7, \
     for [column=programs:programs + 1] data using 1:column title columnheader with linespoints lw 2 pt 7 dt 2
