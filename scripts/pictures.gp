# Draws the models' measurements written by kestrune-curves.
# Called by scripts/make-pictures.sh with the variables data and out.

set terminal pngcairo size 1000,620 enhanced font "DejaVu Sans,11" linewidth 1.6
set datafile separator "\t"
set grid lc rgb "#d8d8d8"

# One colour per model in slot order (the editor's colours); the two white
# models get dark tones and dashes so that they show on white paper.
array colours[7] = ["#d4a843", "#4a90d9", "#e05c2c", "#333333", "#1a5ea8", "#8a8a8a", "#aa3377"]
array dashes[7] = [1, 1, 1, 2, 3, 2, 1]

set output out."/static-curves.png"
set title "Static curves: gain reduction against input level (1 kHz sine)"
set xlabel "input level (dBFS, sine peak)"
set ylabel "gain reduction (dB)"
set key top left box opaque
set xrange [-45:0]
set yrange [0:*]
plot for [m=1:7] data."/static-curves.dat" using 1:(column(m+1)) title columnheader(m+1) \
    with lines lw 2 dt dashes[m] lc rgb colours[m]

set output out."/step-response.png"
set multiplot layout 1,2 title "Gain reduction after a 10 dB step of a 1 kHz sine (−24 to −14 dBFS peak, and back)"
unset key
set yrange [0:12]
set title "step up at 0 ms"
set xlabel "time (ms)"
set xrange [-20:300]
plot for [m=1:7] data."/step-response.dat" index 0 using 1:(column(m+1)) \
    with lines lw 2 dt dashes[m] lc rgb colours[m]
set key top right box opaque
set title "step back down at 0 ms"
set xrange [-100:3000]
unset ylabel
plot for [m=1:7] data."/step-response.dat" index 1 using 1:(column(m+1)) title columnheader(m+1) \
    with lines lw 2 dt dashes[m] lc rgb colours[m]
unset multiplot
