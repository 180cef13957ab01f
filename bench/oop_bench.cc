// Out-of-process decoding against in-process decoding, as hosts get them:
// two host processes (this program in host mode), each in a directory of its
// own with the front library and the software back end, one of them also
// with the decoding server and rpc_process=1. The driver has them decode the
// same H.264 stream with the same settings, one run at a time, alternating,
// and compares the median wall times (goal: out of process within 1.05x with
// one decoding thread, 1.10x with more),
// after a first run of each that checks the pictures are byte-identical.
// Then each host times GetFrameInfo on a ready decoder, call by call
// (goal: median round trip out of process under 50 us).
//
//   oop_bench [--rounds N] [--threads N] [--calls N] [--block BYTES] [FILE]
// --block sets the size of the SetBytes blocks (default 512 KiB).
// FILE defaults to the small fixture (a smoke run); a 1080p stream comes from
// tools/make_fixtures.sh --bench DIR (bench_high_1920x1080_300f.h264).
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qellumo2/decoder_api.h"
#include "tools/host/decoder_exports.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Host mode: one decoder per run, commands on stdin, one answer line each.

// Decodes the whole stream in blocks of `block` bytes (stream mode); the
// number of pictures, or -1. With `digest`, every picture's bytes are hashed
// into it.
long DecodeStream(const host::DecoderExports& api,
                  const std::vector<uint8_t>& stream,
                  int32_t threads,
                  size_t block,
                  std::vector<uint8_t>* picture,
                  uint64_t* digest = nullptr) {
  QL2Decoder decoder = api.GetDecoder(DEC_TYPE_H264);
  if (!decoder)
    return -1;
  DecoderParams params{};
  params.output_format = OUT_FORMAT_YUY2;
  params.threads = threads;
  bool ok = api.SetParams(decoder, &params) >= 0;
  long pictures = 0;
  bool described = false;
  for (size_t at = 0; ok && at < stream.size(); at += block) {
    const uint32_t size = static_cast<uint32_t>(std::min(block, stream.size() - at));
    ok = api.SetBytes(decoder, stream.data() + at, size, 0, at == 0, 0) == DEC_OK;
    if (ok && !described) {
      int32_t w = 0, h = 0, f = 0;
      const int32_t status = api.GetFrameInfo(decoder, &w, &h, &f);
      if (status == DEC_ERR_NOT_ENOUGH_DATA)
        continue;
      ok = status == DEC_OK;
      const size_t pitch = (4 * ((static_cast<size_t>(w) + 1) / 2) + 7) / 8 * 8;
      picture->resize(pitch * static_cast<size_t>(h));
      described = ok;
    }
    while (ok && described &&
           api.GetFrame(decoder, picture->data(), static_cast<uint32_t>(picture->size())) >= 0) {
      ++pictures;
      if (digest) {
        for (uint8_t byte : *picture)
          *digest = (*digest ^ byte) * 1099511628211ull;  // FNV-1a
      }
    }
  }
  api.ReleaseDecoder(decoder);
  return ok ? pictures : -1;
}

// Times `calls` GetFrameInfo calls on a decoder that knows its stream.
bool RoundTrips(const host::DecoderExports& api,
                const std::vector<uint8_t>& stream,
                int calls,
                std::vector<double>* micros) {
  QL2Decoder decoder = api.GetDecoder(DEC_TYPE_H264);
  if (!decoder)
    return false;
  int32_t w = 0, h = 0, f = 0;
  const uint32_t size = static_cast<uint32_t>(std::min<size_t>(stream.size(), 1 << 20));
  bool ok = api.SetBytes(decoder, stream.data(), size, 1, 1, 0) == DEC_OK &&
            api.GetFrameInfo(decoder, &w, &h, &f) == DEC_OK;
  for (int i = 0; ok && i < calls; ++i) {
    const auto start = Clock::now();
    ok = api.GetFrameInfo(decoder, &w, &h, &f) == DEC_OK;
    micros->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  api.ReleaseDecoder(decoder);
  return ok;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

int HostMain(const std::string& file, int32_t threads, size_t block) {
  host::DecoderExports api;
  if (!host::LoadDecoderExports("QelLumo2_64", &api, {}))
    return 1;
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), {});
  std::vector<uint8_t> picture;
  char line[64];
  while (std::fgets(line, sizeof(line), stdin)) {
    if (std::strncmp(line, "digest", 6) == 0) {
      uint64_t digest = 14695981039346656037ull;
      const long pictures = DecodeStream(api, stream, threads, block, &picture, &digest);
      // Two halves, each exact in a double.
      std::printf("%ld %.0f %.0f\n", pictures, static_cast<double>(digest >> 32),
                  static_cast<double>(digest & 0xFFFFFFFF));
    } else if (std::strncmp(line, "run", 3) == 0) {
      const auto start = Clock::now();
      const long pictures = DecodeStream(api, stream, threads, block, &picture);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      std::printf("%ld %.6f\n", pictures, seconds);
    } else if (std::strncmp(line, "rtt ", 4) == 0) {
      std::vector<double> micros;
      if (RoundTrips(api, stream, std::atoi(line + 4), &micros) && !micros.empty())
        std::printf("%.3f %.3f\n", Percentile(micros, 0.5), Percentile(micros, 0.9));
      else
        std::printf("-1 -1\n");
    }
    std::fflush(stdout);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Driver.

class Host {
 public:
  Host(const fs::path& program, const std::string& file, int threads, size_t block) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string threads_text = std::to_string(threads);
    const std::string block_text = std::to_string(block);
    const std::string program_text = program.string();
    char* argv[] = {
        const_cast<char*>(program_text.c_str()), const_cast<char*>("--host"),
        const_cast<char*>(file.c_str()),         const_cast<char*>(threads_text.c_str()),
        const_cast<char*>(block_text.c_str()),   nullptr};
    if (posix_spawn(&pid_, program_text.c_str(), &actions, nullptr, argv, environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~Host() {
    if (to_)
      fclose(to_);
    if (from_)
      fclose(from_);
    if (pid_ > 0)
      waitpid(pid_, nullptr, 0);
  }

  // Sends one command; its answer as two numbers.
  bool Ask(const std::string& command, double* a, double* b) {
    const std::string line = AskLine(command);
    return std::sscanf(line.c_str(), "%lf %lf", a, b) == 2;
  }
  // Sends one command; its answer line, empty when there is none.
  std::string AskLine(const std::string& command) {
    if (pid_ <= 0 || !to_ || !from_)
      return "";
    std::fprintf(to_, "%s\n", command.c_str());
    std::fflush(to_);
    char line[128];
    return std::fgets(line, sizeof(line), from_) ? line : "";
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

double Median(std::vector<double> values) {
  return Percentile(std::move(values), 0.5);
}

// A host directory: this program as the host, the libraries, and for the
// out-of-process side the server and its configuration.
fs::path MakeHostDir(const fs::path& root, const char* name, bool out_of_process) {
  const fs::path dir = root / name;
  fs::create_directories(dir);
  fs::copy_file("/proc/self/exe", dir / "oop_bench_host");
  fs::copy_file(QL_FRONT_LIB, dir / fs::path(QL_FRONT_LIB).filename());
  fs::copy_file(QL_DEFAULT_LIB, dir / fs::path(QL_DEFAULT_LIB).filename());
  if (out_of_process) {
    fs::copy_file(QL_SERVER, dir / fs::path(QL_SERVER).filename());
    std::ofstream(dir / "QelLumo2.ini") << "rpc_process=1\n";
  }
  return dir / "oop_bench_host";
}

int DriverMain(int rounds, int threads, int calls, size_t block, const std::string& file) {
  // Servers whose host has ended become ours to wait for.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::string pattern = (fs::temp_directory_path() / "ql_oop_bench_XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    return 1;
  const fs::path root = pattern;
  int status = 0;
  {
    Host in_process(MakeHostDir(root, "in", false), file, threads, block);
    Host out_of_process(MakeHostDir(root, "out", true), file, threads, block);
    std::printf("stream %s, %d decoding thread(s), blocks of %zu bytes, %d rounds\n", file.c_str(),
                threads, block, rounds);
    std::vector<double> in_times, out_times;
    double pictures_in = 0, pictures_out = 0, seconds = 0;
    // One warm-up run each, which also checks that both sides give the same
    // pictures (a digest of every byte), then alternating timed runs, each
    // side first in turn.
    const std::string digest_in = in_process.AskLine("digest");
    const std::string digest_out = out_of_process.AskLine("digest");
    bool ok = !digest_in.empty() && digest_in == digest_out;
    if (!ok)
      std::printf("pictures differ: in process %s, out of process %s\n", digest_in.c_str(),
                  digest_out.c_str());
    for (int r = 0; ok && r < rounds; ++r) {
      Host* order[2] = {&in_process, &out_of_process};
      if (r % 2)
        std::swap(order[0], order[1]);
      for (Host* h : order) {
        double pictures = 0;
        ok = ok && h->Ask("run", &pictures, &seconds) && pictures > 0;
        (h == &in_process ? in_times : out_times).push_back(seconds);
        (h == &in_process ? pictures_in : pictures_out) = pictures;
      }
    }
    if (!ok || pictures_in != pictures_out || pictures_in <= 0) {
      std::printf("decoding failed (pictures %.0f in process, %.0f out of process)\n", pictures_in,
                  pictures_out);
      status = 1;
    } else {
      const double ratio = Median(out_times) / Median(in_times);
      std::printf("%-28s %10.3f ms  (%0.f pictures)\n", "decode, in process",
                  Median(in_times) * 1e3, pictures_in);
      const double goal = threads == 1 ? 1.05 : 1.10;
      std::printf("%-28s %10.3f ms  ratio %.3f (goal %.2f%s)\n", "decode, out of process",
                  Median(out_times) * 1e3, ratio, goal, ratio <= goal ? "" : ", over");
    }
    double median_in = 0, p90_in = 0, median_out = 0, p90_out = 0;
    const std::string rtt = "rtt " + std::to_string(calls);
    if (status == 0 && in_process.Ask(rtt, &median_in, &p90_in) &&
        out_of_process.Ask(rtt, &median_out, &p90_out) && median_out >= 0) {
      std::printf("%-28s %10.3f us  p90 %.3f us\n", "GetFrameInfo, in process", median_in, p90_in);
      std::printf("%-28s %10.3f us  p90 %.3f us (goal: median under 50 us%s)\n",
                  "GetFrameInfo, out of process", median_out, p90_out,
                  median_out < 50 ? "" : ", over");
    } else if (status == 0) {
      std::printf("GetFrameInfo round trips failed\n");
      status = 1;
    }
  }
  // The hosts are gone; their server ends within a few seconds.
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(-1, nullptr, WNOHANG) < 0)
      break;
    usleep(10000);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--host")
    return HostMain(argv[2], std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 10));
  int rounds = 3, threads = 1, calls = 2000;
  size_t block = size_t{512} * 1024;
  std::string file = QL_TEST_DATA_DIR "/video/baseline_320x240_10f.h264";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--threads" && i + 1 < argc)
      threads = std::atoi(argv[++i]);
    else if (arg == "--calls" && i + 1 < argc)
      calls = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--block" && i + 1 < argc)
      block = std::max<size_t>(1, std::strtoul(argv[++i], nullptr, 10));
    else
      file = arg;
  }
  if (!fs::exists(file)) {
    std::fprintf(stderr, "no stream %s\n", file.c_str());
    return 2;
  }
  return DriverMain(rounds, threads, calls, block, fs::absolute(file).string());
}
