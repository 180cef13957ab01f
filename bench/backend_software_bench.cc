// Decode-and-convert through the software back end's exports (stream mode,
// YUY2) beside a plain libavcodec decode loop of the same file with the
// same threads and no conversion, in one run.
//
// By default it runs on committed fixtures, as a quick smoke test. For the
// real figures:
//   QL_BENCH_MAKE_MEDIA=1  makes the 1080p, 300-picture streams with
//                          tools/make_fixtures.sh --bench in a temporary
//                          directory first;
//   QL_BENCH_MEDIA_DIR=DIR uses streams made that way earlier.
// Runs are interleaved at random (the machine's load drifts) and, after
// the table, each back-end median is given as a ratio to the plain loop's
// median of the same run. Add --benchmark_repetitions=5 for medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "qellumo2/decoder_api.h"

namespace {

std::atomic<uint64_t> g_new_calls{0};

struct Media {
  std::string h264;
  std::string mpeg4;
};

const Media& Files() {
  static const Media media = [] {
    Media m;
    std::string dir;
    if (const char* given = std::getenv("QL_BENCH_MEDIA_DIR")) {
      dir = given;
    } else if (std::getenv("QL_BENCH_MAKE_MEDIA")) {
      char tmpl[] = "/tmp/ql_bench_XXXXXX";
      if (mkdtemp(tmpl)) {
        dir = tmpl;
        std::string cmd = std::string("bash '") + QL_SOURCE_DIR +
                          "/tools/make_fixtures.sh' --bench '" + dir + "' >/dev/null";
        if (std::system(cmd.c_str()) != 0)
          dir.clear();
      }
    }
    if (!dir.empty()) {
      m.h264 = dir + "/bench_high_1920x1080_300f.h264";
      m.mpeg4 = dir + "/bench_asp_1920x1080_300f.m4v";
    } else {
      m.h264 = std::string(QL_TEST_DATA_DIR) + "/video/main_bframes_320x240_16f.h264";
      m.mpeg4 = std::string(QL_TEST_DATA_DIR) + "/video/mpeg4_bframes_320x240_16f.m4v";
    }
    return m;
  }();
  return media;
}

const std::vector<uint8_t>& Bytes(const std::string& path) {
  static std::vector<std::pair<std::string, std::vector<uint8_t>>> cache;
  for (auto& entry : cache) {
    if (entry.first == path)
      return entry.second;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
  bytes.resize(bytes.size() - AV_INPUT_BUFFER_PADDING_SIZE);
  cache.emplace_back(path, std::move(bytes));
  return cache.back().second;
}

constexpr size_t kChunk = 1 << 20;

// The whole file through the exports, in 1 MiB borrowed pieces; returns the
// pictures written.
int DecodeBackend(const std::vector<uint8_t>& bytes,
                  int32_t type,
                  int threads,
                  std::vector<uint8_t>* buffer) {
  QL2Decoder d = GetDecoder(type);
  DecoderParams params{};
  params.output_format = OUT_FORMAT_YUY2;
  params.threads = threads;
  SetParams(d, &params);
  int pictures = 0;
  bool known = false;
  for (size_t pos = 0; pos < bytes.size(); pos += kChunk) {
    size_t n = std::min(kChunk, bytes.size() - pos);
    SetBytes(d, bytes.data() + pos, static_cast<uint32_t>(n), 0, pos == 0, 0);
    if (!known) {
      int32_t w, h, f;
      if (GetFrameInfo(d, &w, &h, &f) != DEC_OK)
        continue;
      known = true;
      buffer->resize(static_cast<size_t>((4 * ((w + 1) / 2) + 7) / 8 * 8) * h);
    }
    while (GetFrame(d, buffer->data(), static_cast<uint32_t>(buffer->size())) == DEC_OK)
      ++pictures;
  }
  ReleaseDecoder(d);
  return pictures;
}

// The same file, the same pieces, parser and decoder, no conversion.
int DecodePlain(const std::vector<uint8_t>& bytes, bool h264, int threads) {
  AVCodecID id = h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4;
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = threads;
  ctx->thread_type = FF_THREAD_FRAME;
  avcodec_open2(ctx, codec, nullptr);
  AVCodecParserContext* parser = av_parser_init(id);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int pictures = 0;
  for (size_t pos = 0; pos < bytes.size(); pos += kChunk) {
    const uint8_t* data = bytes.data() + pos;
    size_t left = std::min(kChunk, bytes.size() - pos);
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
        ++pictures;
        av_frame_unref(frame);
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return pictures;
}

void Report(benchmark::State& state, int pictures, uint64_t news) {
  state.counters["pictures"] = pictures;
  state.counters["fps"] = benchmark::Counter(static_cast<double>(pictures) * state.iterations(),
                                             benchmark::Counter::kIsRate);
  state.counters["new_per_picture"] =
      pictures ? static_cast<double>(news) / (static_cast<double>(pictures) * state.iterations())
               : 0;
}

void BM_BackendH264(benchmark::State& state) {
  const auto& bytes = Bytes(Files().h264);
  std::vector<uint8_t> buffer;
  int pictures = 0;
  uint64_t start = g_new_calls.load();
  for (auto _ : state)
    pictures = DecodeBackend(bytes, DEC_TYPE_H264, static_cast<int>(state.range(0)), &buffer);
  Report(state, pictures, g_new_calls.load() - start);
}

void BM_PlainH264(benchmark::State& state) {
  const auto& bytes = Bytes(Files().h264);
  int pictures = 0;
  for (auto _ : state)
    pictures = DecodePlain(bytes, true, static_cast<int>(state.range(0)));
  Report(state, pictures, 0);
}

// The MPEG-4 Part 2 decoder runs on the caller's thread alone whatever the
// thread count, so its plain loop runs on one thread too.
void BM_BackendMpeg4(benchmark::State& state) {
  const auto& bytes = Bytes(Files().mpeg4);
  std::vector<uint8_t> buffer;
  int pictures = 0;
  uint64_t start = g_new_calls.load();
  for (auto _ : state)
    pictures = DecodeBackend(bytes, DEC_TYPE_MPEG4, static_cast<int>(state.range(0)), &buffer);
  Report(state, pictures, g_new_calls.load() - start);
}

void BM_PlainMpeg4(benchmark::State& state) {
  const auto& bytes = Bytes(Files().mpeg4);
  int pictures = 0;
  for (auto _ : state)
    pictures = DecodePlain(bytes, false, 1);
  Report(state, pictures, 0);
}

BENCHMARK(BM_PlainH264)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackendH264)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainMpeg4)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackendMpeg4)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Counts C++ allocations, the back end's included (its calls bind to this
// definition); libavcodec allocates through av_malloc alike in both loops.
void* operator new(size_t size) {
  g_new_calls.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

// The console table, plus the real time of every run (the median when there
// are repetitions) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
        std::string name = run.run_name.str();
        times_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    struct Pair {
      const char* backend;
      const char* plain;
    } pairs[] = {{"BM_BackendH264/1/real_time", "BM_PlainH264/1/real_time"},
                 {"BM_BackendH264/8/real_time", "BM_PlainH264/8/real_time"},
                 {"BM_BackendMpeg4/1/real_time", "BM_PlainMpeg4/1/real_time"},
                 {"BM_BackendMpeg4/8/real_time", "BM_PlainMpeg4/1/real_time"}};
    for (const Pair& p : pairs) {
      auto b = times_.find(p.backend);
      auto q = times_.find(p.plain);
      if (b != times_.end() && q != times_.end() && q->second > 0)
        std::printf("%-30s / %-28s = %.3f\n", p.backend, p.plain, b->second / q->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data()))
    return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
