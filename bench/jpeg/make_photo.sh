#!/bin/sh
# Makes the benchmark inputs in $1: a 3648x2432 (about 9 megapixel) photo-like picture with
# fine grain, as a 4:2:0 baseline JPEG at quality 90 and as its progressive twin.
set -eu
out=$1
# The stamp names the script's checksum, so editing the script remakes the files.
stamp="done-$(cksum < "$0" | cut -d' ' -f1)"
[ -f "$out/$stamp" ] && exit 0
mkdir -p "$out"
cd "$out"
convert -size 3648x2432 -seed 3 plasma:fractal -attenuate 0.4 +noise Gaussian photo.ppm
cjpeg -quality 90 -sample 2x2 photo.ppm > photo_420.jpg
jpegtran -progressive photo_420.jpg > photo_420_progressive.jpg
rm photo.ppm
touch "$stamp"
