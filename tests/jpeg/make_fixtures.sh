#!/bin/sh
# Writes the JPEG test inputs, and the pixels independent decoders make of them, into $1.
# Everything comes from cjpeg/djpeg/jpegtran, ImageMagick and Pillow; nothing is committed.
set -eu
out=$1
# The stamp names the script's checksum, so editing the script remakes the files.
stamp="done-$(cksum < "$0" | cut -d' ' -f1)"
[ -f "$out/$stamp" ] && exit 0
mkdir -p "$(dirname "$out")"
tmp=$(mktemp -d "$out.XXXXXX")
cd "$tmp"

PY=/usr/bin/python3
convert -size 61x45 -seed 7 plasma:fractal photo.ppm
convert photo.ppm -colorspace Gray gray.pgm

# Every chroma ratio; djpeg -nosmooth repeats chroma over its block just as the reader does.
for s in 1x1 1x2 2x1 2x2 4x1 4x2; do
  cjpeg -sample "$s" photo.ppm > "ycc_$s.jpg"
  djpeg -dct int -nosmooth -ppm "ycc_$s.jpg" > "ycc_$s.ppm"
done
cjpeg -grayscale gray.pgm > gray.jpg
djpeg -dct int -pnm gray.jpg > gray_ref.pgm
cjpeg -rgb photo.ppm > rgb.jpg
djpeg -dct int -nosmooth -ppm rgb.jpg > rgb.ppm
cjpeg -rgb -sample 2x2,1x1,1x1 photo.ppm > rgb_2x2.jpg
djpeg -dct int -nosmooth -ppm rgb_2x2.jpg > rgb_2x2.ppm
cjpeg -restart 1B -sample 2x2 photo.ppm > restart_mcu.jpg
djpeg -dct int -nosmooth -ppm restart_mcu.jpg > restart_mcu.ppm
cjpeg -restart 1 -sample 2x1 photo.ppm > restart_row.jpg
djpeg -dct int -nosmooth -ppm restart_row.jpg > restart_row.ppm
# One sequential scan per component: non-interleaved scans cover only the component's blocks.
printf '0;\n1;\n2;\n' > seq.scans
cjpeg -sample 2x2 -scans seq.scans -restart 3B photo.ppm > separate_scans.jpg
djpeg -dct int -nosmooth -ppm separate_scans.jpg > separate_scans.ppm
# Extended sequential (SOF1) comes from 16-bit quantisation tables.
cjpeg -quality 3 -sample 2x2 photo.ppm 2>/dev/null > extended.jpg
djpeg -dct int -nosmooth -ppm extended.jpg > extended.ppm

# Flat pictures at quality 100 (every quantiser 1) decode to their exact samples.
convert -size 19x13 xc:'gray(100)' -depth 8 flat_gray.pgm
cjpeg -quality 100 -grayscale flat_gray.pgm > flat_gray.jpg
convert -size 19x13 xc:'rgb(200,60,30)' -depth 8 flat_rgb.ppm
cjpeg -quality 100 -rgb flat_rgb.ppm > flat_rgb.jpg
$PY - <<'PYEOF'
from PIL import Image
# Y'CbCr samples stored as given, no colour conversion on the way in.
for name, c in [("ycc_127", (127, 127, 127)), ("ycc_255", (255, 255, 255)),
                ("ycc_green", (128, 0, 0))]:
    Image.new("YCbCr", (17, 9), c).save(name + ".jpg", quality=100)
Image.new("CMYK", (20, 12), (10, 20, 30, 40)).save("flat_cmyk.jpg", quality=100)
photo = Image.open("photo.ppm").convert("CMYK")
photo.save("cmyk.jpg", quality=90)
with open("cmyk.raw", "wb") as f:
    f.write(Image.open("cmyk.jpg").tobytes())
PYEOF

# Progressive files and their sequential twins: jpegtran keeps the coefficients, so the
# pixels must be identical. The scan scripts use successive approximation on DC and AC, and
# the second has one-component DC scans and a restart marker after every block.
cat > approx.scans <<'SCANS'
0 1 2: 0 0 0 1;
0: 1 5 0 2;
2: 1 63 0 1;
1: 1 63 0 1;
0: 6 63 0 2;
0: 1 63 2 1;
0 1 2: 0 0 1 0;
2: 1 63 1 0;
1: 1 63 1 0;
0: 1 63 1 0;
SCANS
cat > separate.scans <<'SCANS'
0: 0 0 0 2;
1: 0 0 0 0;
2: 0 0 0 1;
0: 0 0 2 1;
0: 1 2 0 0;
0: 3 63 0 3;
1: 1 63 0 0;
2: 1 63 0 0;
0: 0 0 1 0;
2: 0 0 1 0;
0: 3 63 3 2;
0: 3 63 2 1;
0: 3 63 1 0;
SCANS
jpegtran -progressive ycc_2x2.jpg > prog_2x2.jpg
jpegtran -scans approx.scans ycc_2x2.jpg > prog_approx.jpg
jpegtran -scans separate.scans -restart 1B ycc_4x2.jpg > prog_separate_restart.jpg
jpegtran -progressive -restart 2 gray.jpg > prog_gray.jpg
jpegtran -progressive rgb_2x2.jpg > prog_rgb.jpg
jpegtran -progressive cmyk.jpg > prog_cmyk.jpg
cjpeg -progressive -sample 2x1 photo.ppm > prog_cjpeg.jpg
jpegtran prog_cjpeg.jpg > prog_cjpeg_twin.jpg
djpeg -dct int -nosmooth -ppm prog_cjpeg.jpg > prog_cjpeg.ppm

touch "$stamp"
cd ..
if [ -f "$out/$stamp" ]; then  # another run got there first
  rm -rf "$tmp"
else
  rm -rf "$out"
  mv "$tmp" "$out"
fi
