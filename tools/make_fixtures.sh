#!/usr/bin/env bash
# make_fixtures.sh [OUTDIR]
#
# Remakes the small decoder fixtures under tests/data/video (or OUTDIR), with
# their MD5SUMS, from
# synthetic lavfi sources. With the Debian 12 tool versions (ffmpeg 5.1,
# x264 0.164) the output is byte-identical to the committed files; the
# encoders run with fixed thread counts and bit-exact flags for that.
#
#   make_fixtures.sh --bench OUTDIR   makes the 1080p, 300-frame benchmark
#                                     streams instead (not committed).
#
# Needs: ffmpeg, x264 and a C++ compiler (scripts/install_deps.sh installs
# them).
set -euo pipefail
export LC_ALL=C

bench=0
if [[ "${1:-}" == "--bench" ]]; then
  bench=1
  shift
fi
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../tests/data/video}
mkdir -p "$out"

for tool in ffmpeg x264 c++; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)

# avc NAME SOURCE FRAMES PIXFMT x264-options...
avc() {
  local name=$1 src=$2 frames=$3 pixfmt=$4
  shift 4
  "${ff[@]}" -f lavfi -i "$src" -frames:v "$frames" -pix_fmt "$pixfmt" -strict -1 \
      -f yuv4mpegpipe - |
    x264 --quiet --threads 4 --demuxer y4m "$@" -o "$out/$name" - 2>/dev/null
  echo "$name"
}

# m4v NAME SOURCE FRAMES ffmpeg-encoder-options...
m4v() {
  local name=$1 src=$2 frames=$3
  shift 3
  "${ff[@]}" -f lavfi -i "$src" -frames:v "$frames" -pix_fmt yuv420p -threads 1 \
      -c:v mpeg4 "$@" -f m4v "$out/$name"
  echo "$name"
}

# testsrc2 only makes even sizes: crop an odd picture out of a 4:4:4 one.
odd() { echo "testsrc2=size=$(($1 + 1))x$(($2 + 1)):rate=25,format=yuv444p,crop=$1:$2:0:0"; }

if [[ $bench == 1 ]]; then
  avc bench_high_1920x1080_300f.h264 "testsrc2=size=1920x1080:rate=30" 300 yuv420p \
      --profile high --preset medium --crf 20
  m4v bench_asp_1920x1080_300f.m4v "testsrc2=size=1920x1080:rate=30" 300 \
      -flags +bitexact+mv4 -bf 2 -g 300 -q:v 3
  exit 0
fi

avc baseline_320x240_10f.h264 "testsrc2=size=320x240:rate=25" 10 yuv420p \
    --profile baseline --keyint 30 --crf 26
avc main_bframes_320x240_16f.h264 "testsrc2=size=320x240:rate=25" 16 yuv420p \
    --profile main --bframes 3 --b-pyramid normal --keyint 60 --crf 26
avc high_8x8dct_320x240_10f.h264 "mandelbrot=size=320x240:rate=25:start_scale=0.05" 10 yuv420p \
    --profile high --8x8dct --bframes 2 --ref 3 --crf 28
avc high422_320x240_8f.h264 "testsrc2=size=320x240:rate=25" 8 yuv422p \
    --output-csp i422 --profile high422 --crf 26
avc high444_320x240_8f.h264 "testsrc2=size=320x240:rate=25" 8 yuv444p \
    --output-csp i444 --profile high444 --crf 26
avc mono_320x240_8f.h264 "testsrc2=size=320x240:rate=25" 8 yuv420p \
    --output-csp i400 --profile high --crf 26
avc interlaced_tff_352x288_8f.h264 "testsrc2=size=352x288:rate=50,interlace=scan=tff:lowpass=0" 8 \
    yuv420p --tff --bframes 2 --crf 26
avc slices4_320x240_8f.h264 "testsrc2=size=320x240:rate=25" 8 yuv420p --slices 4 --crf 26
avc crop_641x481_444_4f.h264 "$(odd 641 481)" 4 yuv444p --output-csp i444 --profile high444 \
    --crf 30
avc crop_641x481_mono_4f.h264 "$(odd 641 481)" 4 yuv444p --output-csp i400 --profile high --crf 30
avc crop_1366x768_3f.h264 "testsrc2=size=1366x768:rate=25" 3 yuv420p --crf 32
avc high10_320x240_4f.h264 "testsrc2=size=320x240:rate=25" 4 yuv420p10le --output-depth 10 \
    --profile high10 --crf 26
avc size_176x144_4f.h264 "testsrc2=size=176x144:rate=25" 4 yuv420p --crf 26

m4v mpeg4_simple_320x240_10f.m4v "testsrc2=size=320x240:rate=25" 10 -flags +bitexact -bf 0 \
    -g 30 -q:v 6
m4v mpeg4_bframes_320x240_16f.m4v "testsrc2=size=320x240:rate=25" 16 -flags +bitexact+mv4 \
    -bf 2 -g 60 -q:v 6
m4v mpeg4_641x481_4f.m4v "$(odd 641 481)" 4 -flags +bitexact -bf 0 -g 30 -q:v 8

# Streams whose SPS says nothing of their reordering, as many encoders write
# them: x264 streams with the SPS written anew by our own tool.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
c++ -std=c++17 -O1 -I "$here/../src" "$here/h264_sps_rewrite.cc" \
    "$here/../src/backend_software/kit/stream_headers.cc" -o "$tmp/h264_sps_rewrite"
# rewrite MODE SOURCE NAME
rewrite() {
  "$tmp/h264_sps_rewrite" "$1" "$2" "$out/$3"
  echo "$3"
}
# I, I, then seven B-pictures in decoding order (B-pyramid).
printf '0 I\n8 i\n' >"$tmp/types"
(out=$tmp avc ibbb.h264 "testsrc2=size=320x240:rate=25" 9 yuv420p --bframes 7 --b-pyramid normal \
    --b-adapt 0 --qpfile "$tmp/types" --crf 26 >/dev/null)
rewrite --no-restriction "$tmp/ibbb.h264" ibbb_norestriction_320x240_9f.h264
rewrite --no-vui "$out/main_bframes_320x240_16f.h264" main_bframes_novui_320x240_16f.h264
rewrite --no-vui "$out/baseline_320x240_10f.h264" baseline_novui_320x240_10f.h264

(cd "$out" && md5sum *.h264 *.m4v >MD5SUMS)
