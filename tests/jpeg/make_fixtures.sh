#!/bin/sh
# Writes the JPEG test inputs, and the pixels independent decoders make of them, into $1.
# Everything comes from cjpeg/djpeg/jpegtran, ImageMagick and Pillow; nothing is committed.
set -eu
out=$1
[ -f "$out/done" ] && exit 0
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
cjpeg -quality 3 -sample 2x2 photo.ppm > extended.jpg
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
touch done
cd ..
rm -rf "$out"
mv "$tmp" "$out" 2>/dev/null || rm -rf "$tmp"
