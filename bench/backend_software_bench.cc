// The software back end as a host sees it, beside plain libavcodec loops in
// the same run.
//
// The back end is loaded by name (libQelLumo2Default_64.so, through the same
// loader as the sample host) and driven through its exports: a new decoder
// per run, SetParams (YUY2, the thread count), the stream in 1 MiB borrowed
// SetBytes blocks (stream mode) or one access unit per call (frame mode),
// GetFrameInfo, GetFrame into one caller buffer, ReleaseDecoder. Beside it,
// in random order within each round:
//   plain+yuy2  libavcodec (parser, frame threads) packing every picture
//               with libyuv's I420ToYUY2 into a caller buffer;
//   plain       the same loop without the packing.
// Neither side ends the stream: in stream mode both give out the same
// pictures; frame mode gives out the held ones too.
//
// For each case it prints the median wall time of each side, the back end's
// time as a ratio to both loops, the time to the first picture, and the
// back end's phases apart (GetDecoder with SetParams, the first SetBytes with
// GetFrameInfo, the first picture, ReleaseDecoder). CPU time (all threads of
// the process) is given beside the wall time.
//
// Each case runs in a fresh process of its own. By default it runs once on
// committed fixtures, as a quick smoke test.
// For the real figures:
//   QL_BENCH_MAKE_MEDIA=1   makes the 1080p, 300-picture streams with
//                           tools/make_fixtures.sh --bench in a temporary
//                           directory first;
//   QL_BENCH_MEDIA_DIR=DIR  uses streams made that way earlier;
//   QL_BENCH_REPEAT=N       rounds (default 1);
//   QL_BENCH_SIDE=NAME      runs one side only ("back end", "plain+yuy2" or
//                           "plain"), for a profiler;
//   an argument             runs only the cases whose name contains it.
#include <libyuv/convert_from.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "qellumo2/decoder_api.h"
#include "tools/host/decoder_exports.h"

namespace {

using Clock = std::chrono::steady_clock;

host::DecoderExports g_lib;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Usage {
  double cpu = 0;     // seconds, all threads of the process
  double faults = 0;  // page faults served without I/O
};

Usage ProcessUsage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_minflt)};
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The access units of a stream as libavcodec's parser cuts them; a frame-mode
// host hands over one per SetBytes.
std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& bytes, AVCodecID id) {
  std::vector<std::vector<uint8_t>> units;
  AVCodecParserContext* parser = av_parser_init(id);
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  std::vector<uint8_t> padded(bytes);
  padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
  const uint8_t* data = padded.data();
  size_t left = bytes.size();
  for (;;) {
    uint8_t* out = nullptr;
    int out_size = 0;
    int used = av_parser_parse2(parser, ctx, &out, &out_size, left ? data : nullptr,
                                static_cast<int>(left), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    data += used;
    left -= static_cast<size_t>(used);
    if (out_size > 0)
      units.emplace_back(out, out + out_size);
    else if (left == 0 && used == 0)
      break;
  }
  avcodec_free_context(&ctx);
  av_parser_close(parser);
  return units;
}

struct Input {
  std::vector<uint8_t> bytes;
  std::vector<std::vector<uint8_t>> units;
};

struct Case {
  std::string name;
  const Input* input;
  bool h264;
  bool frame_mode;
  int threads;
};

// One run of one side: wall and CPU time, pictures, and phases (seconds from
// the start of the run, -1 where a side has no such phase).
struct Run {
  double wall = 0;
  double cpu = 0;
  double faults = 0;
  int pictures = 0;
  double open = -1;     // GetDecoder + SetParams; the loop's context set-up
  double info = -1;     // the first SetBytes + GetFrameInfo
  double first = -1;    // the first picture written
  double release = -1;  // ReleaseDecoder alone; the loop's clean-up
};

constexpr size_t kBlock = 1 << 20;

size_t Yuy2Pitch(int width) {
  return (static_cast<size_t>(4 * ((width + 1) / 2)) + 7) / 8 * 8;
}

Run Backend(const Case& c, std::vector<uint8_t>* buffer) {
  Run run;
  const Clock::time_point start = Clock::now();
  const Usage usage = ProcessUsage();
  QL2Decoder d = g_lib.GetDecoder(c.h264 ? DEC_TYPE_H264 : DEC_TYPE_MPEG4);
  DecoderParams params{};
  params.output_format = OUT_FORMAT_YUY2;
  params.threads = c.threads;
  g_lib.SetParams(d, &params);
  run.open = Since(start);
  bool known = false;
  auto feed = [&](const uint8_t* data, size_t size, int32_t new_stream) {
    g_lib.SetBytes(d, data, static_cast<uint32_t>(size), 0, new_stream, c.frame_mode ? 1 : 0);
    if (!known) {
      int32_t w = 0, h = 0, f = 0;
      if (g_lib.GetFrameInfo(d, &w, &h, &f) != DEC_OK)
        return;
      known = true;
      run.info = Since(start);
      buffer->resize(Yuy2Pitch(w) * static_cast<size_t>(h));
    }
    while (g_lib.GetFrame(d, buffer->data(), static_cast<uint32_t>(buffer->size())) == DEC_OK) {
      if (run.pictures++ == 0)
        run.first = Since(start);
    }
  };
  if (c.frame_mode) {
    for (const auto& unit : c.input->units)
      feed(unit.data(), unit.size(), 0);
  } else {
    const std::vector<uint8_t>& bytes = c.input->bytes;
    for (size_t pos = 0; pos < bytes.size(); pos += kBlock)
      feed(bytes.data() + pos, std::min(kBlock, bytes.size() - pos), pos == 0);
  }
  const Clock::time_point release = Clock::now();
  g_lib.ReleaseDecoder(d);
  run.release = Since(release);
  run.wall = Since(start);
  run.cpu = ProcessUsage().cpu - usage.cpu;
  run.faults = ProcessUsage().faults - usage.faults;
  return run;
}

// The plain loop: the same blocks, libavcodec's parser and decoder with frame
// threads, each picture packed into the caller's buffer when `pack`.
Run Plain(const Case& c, bool pack, std::vector<uint8_t>* buffer) {
  Run run;
  const Clock::time_point start = Clock::now();
  const Usage usage = ProcessUsage();
  AVCodecID id = c.h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4;
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = c.h264 ? c.threads : 1;
  ctx->thread_type = FF_THREAD_FRAME;
  avcodec_open2(ctx, codec, nullptr);
  AVCodecParserContext* parser = av_parser_init(id);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  run.open = Since(start);
  const std::vector<uint8_t>& bytes = c.input->bytes;
  for (size_t pos = 0; pos < bytes.size(); pos += kBlock) {
    const uint8_t* data = bytes.data() + pos;
    size_t left = std::min(kBlock, bytes.size() - pos);
    while (left > 0) {
      uint8_t* out = nullptr;
      int out_size = 0;
      int used = av_parser_parse2(parser, ctx, &out, &out_size, data, static_cast<int>(left),
                                  AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      data += used;
      left -= static_cast<size_t>(used);
      if (out_size == 0)
        continue;
      pkt->data = out;
      pkt->size = out_size;
      avcodec_send_packet(ctx, pkt);
      while (avcodec_receive_frame(ctx, frame) == 0) {
        if (pack) {
          size_t pitch = Yuy2Pitch(frame->width);
          buffer->resize(pitch * static_cast<size_t>(frame->height));
          libyuv::I420ToYUY2(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                             frame->data[2], frame->linesize[2], buffer->data(),
                             static_cast<int>(pitch), frame->width, frame->height);
        }
        if (run.pictures++ == 0)
          run.first = Since(start);
        av_frame_unref(frame);
      }
    }
  }
  const Clock::time_point release = Clock::now();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  run.release = Since(release);
  run.wall = Since(start);
  run.cpu = ProcessUsage().cpu - usage.cpu;
  run.faults = ProcessUsage().faults - usage.faults;
  return run;
}

double Median(std::vector<double> values) {
  values.erase(std::remove(values.begin(), values.end(), -1.0), values.end());
  if (values.empty())
    return -1;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <class F>
double MedianOf(const std::vector<Run>& runs, F field) {
  std::vector<double> values;
  for (const Run& r : runs)
    values.push_back(field(r));
  return Median(values);
}

double Ms(double seconds) {
  return seconds < 0 ? -1 : seconds * 1e3;
}

enum Side { kBackend, kPlainPacked, kPlain, kSides };
const char* const kSideNames[] = {"back end", "plain+yuy2", "plain"};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  return line;
}

// The rounds of one case, every side in random order each round; its table
// rows and its line of ratios. False when a run gave no picture.
bool RunCase(const Case& c, int rounds, const char* only, std::string* table, std::string* ratios) {
  std::vector<Run> runs[kSides];
  std::vector<uint8_t> buffer;
  std::mt19937 rng(7);
  bool ok = true;
  for (int round = 0; round < rounds; ++round) {
    int order[] = {kBackend, kPlainPacked, kPlain};
    std::shuffle(std::begin(order), std::end(order), rng);
    for (int side : order) {
      if (only && std::string(only) != kSideNames[side])
        continue;
      Run r = side == kBackend ? Backend(c, &buffer) : Plain(c, side == kPlainPacked, &buffer);
      runs[side].push_back(r);
      ok = ok && r.pictures > 0;
    }
  }
  for (int side = 0; side < kSides; ++side) {
    const std::vector<Run>& r = runs[side];
    if (r.empty())
      continue;
    *table += Format("%-28s %-11s %9.1f %9.1f %8.0f %8d %9.2f %9.2f %9.2f %9.2f\n", c.name.c_str(),
                     kSideNames[side], Ms(MedianOf(r, [](const Run& x) { return x.wall; })),
                     Ms(MedianOf(r, [](const Run& x) { return x.cpu; })),
                     MedianOf(r, [](const Run& x) { return x.faults; }), r.front().pictures,
                     Ms(MedianOf(r, [](const Run& x) { return x.open; })),
                     Ms(MedianOf(r, [](const Run& x) { return x.info; })),
                     Ms(MedianOf(r, [](const Run& x) { return x.first; })),
                     Ms(MedianOf(r, [](const Run& x) { return x.release; })));
  }
  if (only)
    return ok;
  auto stat = [&](int side, double Run::*field, bool best) {
    std::vector<double> values;
    for (const Run& r : runs[side])
      values.push_back(r.*field);
    return best ? *std::min_element(values.begin(), values.end()) : Median(values);
  };
  auto ratio = [&](int side, double Run::*field, bool best) {
    return stat(kBackend, field, best) / stat(side, field, best);
  };
  *ratios += Format("%-28s %11.3f %11.3f %11.3f %11.3f %11.3f %11.3f\n", c.name.c_str(),
                    ratio(kPlainPacked, &Run::wall, false), ratio(kPlainPacked, &Run::wall, true),
                    ratio(kPlain, &Run::wall, false), ratio(kPlain, &Run::wall, true),
                    ratio(kPlainPacked, &Run::cpu, false), ratio(kPlainPacked, &Run::first, false));
  return ok;
}

std::string Dir() {
  if (const char* given = std::getenv("QL_BENCH_MEDIA_DIR"))
    return given;
  if (!std::getenv("QL_BENCH_MAKE_MEDIA"))
    return "";
  char tmpl[] = "/tmp/ql_bench_XXXXXX";
  if (!mkdtemp(tmpl))
    return "";
  std::string dir = tmpl;
  std::string cmd = std::string("bash '") + QL_SOURCE_DIR + "/tools/make_fixtures.sh' --bench '" +
                    dir + "' >/dev/null";
  return std::system(cmd.c_str()) == 0 ? dir : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (!host::LoadDecoderExports("QelLumo2Default_64", &g_lib)) {
    std::fprintf(stderr, "cannot load libQelLumo2Default_64.so\n");
    return 1;
  }
  const std::string filter = argc > 1 ? argv[1] : "";
  const char* repeat_text = std::getenv("QL_BENCH_REPEAT");
  const int rounds = repeat_text ? std::max(1, std::atoi(repeat_text)) : 1;

  const std::string dir = Dir();
  const bool big = !dir.empty();
  Input h264, h264_long, h264_short, mpeg4;
  h264.bytes =
      ReadFile(big ? dir + "/bench_high_1920x1080_300f.h264"
                   : std::string(QL_TEST_DATA_DIR) + "/video/main_bframes_320x240_16f.h264");
  mpeg4.bytes =
      ReadFile(big ? dir + "/bench_asp_1920x1080_300f.m4v"
                   : std::string(QL_TEST_DATA_DIR) + "/video/mpeg4_bframes_320x240_16f.m4v");
  if (h264.bytes.empty() || mpeg4.bytes.empty()) {
    std::fprintf(stderr, "no media\n");
    return 1;
  }

  std::vector<Case> cases = {
      {"h264 stream 1 thread", &h264, true, false, 1},
      {"h264 stream 8 threads", &h264, true, false, 8},
      {"h264 stream x4 8 threads", &h264_long, true, false, 8},
      // A short clip: mostly the decoder's set-up and tear-down.
      {"h264 stream 2 MiB 8 threads", &h264_short, true, false, 8},
      {"h264 frame 1 thread", &h264, true, true, 1},
      {"h264 frame 8 threads", &h264, true, true, 8},
      {"mpeg4 stream 1 thread", &mpeg4, false, false, 1},
      {"mpeg4 frame 1 thread", &mpeg4, false, true, 1},
  };
  cases.erase(
      std::remove_if(cases.begin(), cases.end(),
                     [&](const Case& c) { return c.name.find(filter) == std::string::npos; }),
      cases.end());
  for (const Case& c : cases) {
    if (c.input == &h264_long && h264_long.bytes.empty()) {
      for (int i = 0; i < 4; ++i)
        h264_long.bytes.insert(h264_long.bytes.end(), h264.bytes.begin(), h264.bytes.end());
    }
    if (c.input == &h264_short && h264_short.bytes.empty()) {
      h264_short.bytes.assign(h264.bytes.begin(),
                              h264.bytes.begin() + std::min(h264.bytes.size(), 2 * kBlock));
    }
    if (c.frame_mode && c.input->units.empty()) {
      Input* input = c.h264 ? &h264 : &mpeg4;
      input->units = AccessUnits(input->bytes, c.h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
    }
  }

  // Each case runs in a process of its own, so that no case decodes in
  // memory an earlier case has left behind.
  const char* only = std::getenv("QL_BENCH_SIDE");
  std::string tables, ratios;
  bool ok = true;
  for (const Case& c : cases) {
    int fds[2];
    if (pipe(fds) != 0)
      return 1;
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0)
      return 1;
    if (child == 0) {
      close(fds[0]);
      std::string table, ratio;
      bool case_ok = RunCase(c, rounds, only, &table, &ratio);
      std::string out = table + '\0' + ratio;
      for (size_t done = 0; done < out.size();) {
        ssize_t n = write(fds[1], out.data() + done, out.size() - done);
        if (n <= 0)
          break;
        done += static_cast<size_t>(n);
      }
      close(fds[1]);
      _exit(case_ok ? 0 : 1);
    }
    close(fds[1]);
    std::string got;
    char chunk[4096];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof(chunk))) > 0;)
      got.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    size_t split = got.find('\0');
    tables += got.substr(0, split);
    if (split != std::string::npos)
      ratios += got.substr(split + 1);
  }

  std::printf("%d round(s), %s\n\n", rounds, big ? dir.c_str() : "committed fixtures");
  std::printf("%-28s %-11s %9s %9s %8s %8s %9s %9s %9s %9s\n", "case", "side", "wall ms", "cpu ms",
              "faults", "pictures", "open ms", "info ms", "first ms", "free ms");
  std::printf("%s", tables.c_str());
  // Ratios of the back end to each loop: of the medians, and of the best
  // runs (the least disturbed on a busy machine).
  std::printf("\n%-28s %11s %11s %11s %11s %11s %11s\n", "back end / loop", "+yuy2 med",
              "+yuy2 best", "plain med", "plain best", "cpu +yuy2", "1st +yuy2");
  std::printf("%s", ratios.c_str());
  if (!ok)
    std::fprintf(stderr, "a run gave no picture\n");
  return ok ? 0 : 1;
}
