#!/usr/bin/env bash
# make_jpeg_fixtures.sh [OUTDIR]: remakes the small JPEG test pictures
# (default OUTDIR: tests/data/jpeg beside this script's repository).
#
# Pictures come from ffmpeg's synthetic sources (fixed seeds, no time stamps)
# and are compressed by cjpeg, so the output depends only on the versions of
# ffmpeg and libjpeg-turbo (Debian 12: ffmpeg 7:5.1.x, libjpeg-turbo 2.1.5).
# Needs: apt-get install ffmpeg libjpeg-turbo-progs
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$repo/tests/data/jpeg}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# smooth NAME W H: colour ramps, an RGB picture as $tmp/NAME.ppm
smooth() {
  ffmpeg -v error -y -f lavfi \
    -i "nullsrc=size=$2x$3,format=gbrp,geq=r='255*X/W':g='255*Y/H':b='128+100*sin((X-Y)/120)'" \
    -frames:v 1 -pix_fmt rgb24 -c:v ppm -f image2 "$tmp/$1.ppm"
}
# bars NAME W H: test pattern with sharp colour edges, cropped from the next
# even size (the pattern source only makes even sizes)
bars() {
  ffmpeg -v error -y -f lavfi \
    -i "testsrc2=size=$(($2 + $2 % 2))x$(($3 + $3 % 2)),format=rgb24,crop=$2:$3:0:0" \
    -frames:v 1 -pix_fmt rgb24 -c:v ppm -f image2 "$tmp/$1.ppm"
}
# jpeg FILE SOURCE QUALITY cjpeg-options...
jpeg() {
  local file=$1 src=$2 quality=$3
  shift 3
  cjpeg -quality "$quality" "$@" -outfile "$out/$file" "$tmp/$src.ppm"
}

smooth smooth641 641 481
smooth smooth642 642 480
bars bars97 97 35
bars bars64 64 48
bars bars33 33 17
bars bars13 13 7
# One pixel, written by hand.
printf 'P6\n1 1\n255\n\x30\x70\xB0' > "$tmp/dot1.ppm"

jpeg yuv420_641x481.jpg smooth641 50 -sample 2x2
jpeg yuv444_641x481.jpg smooth641 50 -sample 1x1
jpeg gray_642x480.jpg smooth642 50 -grayscale
jpeg yuv422_97x35.jpg bars97 75 -sample 2x1
jpeg yuv420_33x17.jpg bars33 75 -sample 2x2
jpeg yuv444_13x7.jpg bars13 75 -sample 1x1
jpeg gray_13x7.jpg bars13 75 -grayscale
jpeg yuv440_64x48.jpg bars64 75 -sample 1x2
jpeg yuv411_64x48.jpg bars64 75 -sample 4x1
jpeg yuv422_64x48_restart.jpg bars64 75 -sample 2x1 -restart 1
jpeg yuv420_64x48_progressive.jpg bars64 75 -sample 2x2 -progressive
jpeg yuv420_64x48_arithmetic.jpg bars64 75 -sample 2x2 -arithmetic
jpeg yuv420_64x48_q30.jpg bars64 30 -sample 2x2
jpeg yuv420_1x1.jpg dot1 75 -sample 2x2
jpeg yuv444_1x1.jpg dot1 75 -sample 1x1
jpeg gray_1x1.jpg dot1 75 -grayscale

(cd "$out" && md5sum -- *.jpg > MD5SUMS)
