// A host program for tests: feeds streams to one decoder of the front library
// (loaded by name) in a schedule of blocks, the way hosts reading sockets do,
// and writes every picture it gets to a file.
//
//   schedule_host key=value... stream=FILE[+FILE...]...
//     out=PATH      where the pictures go (required)
//     type=N        decoder type (100)
//     format=N      SetParams output format (0: automatic)
//     threads=N     SetParams thread count (1)
//     copy=0|1      copy_input of every SetBytes (0: lent)
//     sizes=A,B,..  block sizes, used in turn across all streams (65536)
//     first=N       size of the first block of each stream (next of sizes)
//     group=N       SetBytes calls before each turn of GetFrameInfo and
//                   GetFrame (1); a new stream starts a new turn
//     frames=N      at most N GetFrame calls a turn (0: until one fails)
//     mode=N        frame_mode of every SetBytes (0)
//     stream=...    one stream: the files one after the other; the first
//                   block of each stream has new_stream set
//
// A lent block is overwritten as soon as the next SetBytes has returned (a
// copied one as soon as its own has), and freed: the most a host may do.
// GetFrameInfo is called when no size is known for the stream, and again
// after a GetFrame that answers DEC_ERR_NOT_INITIALIZED.
//
// Each picture goes to `out` as six int32 (stream index, width, height,
// frame format, output format, byte count) and the bytes of the buffer
// GetFrame was given, zero-filled before the call. Standard output gets one
// line per code other than DEC_OK and DEC_ERR_NOT_ENOUGH_DATA ("code <call>
// <status>"), then "pictures <n>".
// Exit status 0 when the schedule ran, 2 for a usage error, 3 when the
// front library cannot be loaded.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "qellumo2/decoder_api.h"
#include "tools/host/decoder_exports.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  return parts;
}

// Bytes GetFrame needs for a picture of the software back end.
uint32_t PictureBytes(int32_t output_format, int32_t width, int32_t height) {
  uint64_t row = output_format == OUT_FORMAT_GRAY   ? width
                 : output_format == OUT_FORMAT_YUY2 ? 4 * ((uint64_t{1} * width + 1) / 2)
                                                    : 3 * uint64_t{1} * width;
  return static_cast<uint32_t>((row + 7) / 8 * 8 * height);
}

struct Settings {
  std::string out;
  int32_t type = DEC_TYPE_H264;
  int32_t format = 0;
  int32_t threads = 1;
  int32_t copy = 0;
  std::vector<size_t> sizes{65536};
  int32_t first = 0;
  int32_t group = 1;
  int32_t frames = 0;
  int32_t mode = 0;
  std::vector<std::vector<uint8_t>> streams;
};

bool Parse(int argc, char** argv, Settings* s) {
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos)
      return false;
    const std::string key = arg.substr(0, eq);
    const std::string value = arg.substr(eq + 1);
    const std::pair<const char*, int32_t*> numbers[] = {
        {"type", &s->type},   {"format", &s->format}, {"threads", &s->threads}, {"copy", &s->copy},
        {"first", &s->first}, {"group", &s->group},   {"frames", &s->frames},   {"mode", &s->mode}};
    const auto number = std::find_if(std::begin(numbers), std::end(numbers),
                                     [&](const auto& n) { return key == n.first; });
    if (number != std::end(numbers)) {
      *number->second = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
    } else if (key == "out") {
      s->out = value;
    } else if (key == "sizes") {
      s->sizes.clear();
      for (const std::string& size : Split(value, ','))
        s->sizes.push_back(std::strtoul(size.c_str(), nullptr, 10));
    } else if (key == "stream") {
      std::vector<uint8_t> bytes;
      for (const std::string& file : Split(value, '+')) {
        const std::vector<uint8_t> part = ReadFile(file);
        if (part.empty())
          return false;
        bytes.insert(bytes.end(), part.begin(), part.end());
      }
      s->streams.push_back(std::move(bytes));
    } else {
      return false;
    }
  }
  for (size_t size : s->sizes) {
    if (size == 0)
      return false;
  }
  return !s->out.empty() && !s->streams.empty() && s->group > 0 && s->first >= 0;
}

struct Block {
  std::vector<uint8_t> bytes;
  bool new_stream = false;
  int32_t stream = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!Parse(argc, argv, &settings)) {
    std::printf("usage error\n");
    return 2;
  }
  host::DecoderExports api;
  if (!host::LoadDecoderExports("QelLumo2_64", &api)) {
    std::printf("error front library not found or export missing\n");
    return 3;
  }
  std::ofstream out(settings.out, std::ios::binary);

  // The whole schedule, block by block.
  std::deque<Block> blocks;
  size_t next_size = 0;
  for (size_t s = 0; s < settings.streams.size(); ++s) {
    const std::vector<uint8_t>& bytes = settings.streams[s];
    for (size_t pos = 0; pos < bytes.size();) {
      size_t size = pos == 0 && settings.first != 0
                        ? static_cast<size_t>(settings.first)
                        : settings.sizes[next_size++ % settings.sizes.size()];
      size = std::min(size, bytes.size() - pos);
      blocks.push_back({std::vector<uint8_t>(bytes.begin() + pos, bytes.begin() + pos + size),
                        pos == 0, static_cast<int32_t>(s)});
      pos += size;
    }
  }

  QL2Decoder d = api.GetDecoder(settings.type);
  if (!d) {
    std::printf("code GetDecoder null\n");
    return 0;
  }
  DecoderParams params{};
  params.output_format = settings.format;
  params.threads = settings.threads;
  if (int32_t s = api.SetParams(d, &params); s != DEC_OK)
    std::printf("code SetParams %d\n", s);

  auto report = [](const char* call, int32_t status) {
    if (status != DEC_OK && status != DEC_ERR_NOT_ENOUGH_DATA)
      std::printf("code %s %d\n", call, status);
  };
  int32_t stream = -1;
  bool have_info = false;
  int32_t width = 0, height = 0, frame_format = 0;
  auto frame_info = [&] {
    const int32_t s = api.GetFrameInfo(d, &width, &height, &frame_format);
    report("GetFrameInfo", s);
    have_info = s == DEC_OK;
    return have_info;
  };
  std::vector<uint8_t> lent;  // the block the decoder may still read
  size_t pictures = 0;
  while (!blocks.empty()) {
    for (int g = 0; g < settings.group && !blocks.empty() && (g == 0 || !blocks.front().new_stream);
         ++g) {
      Block block = std::move(blocks.front());
      blocks.pop_front();
      if (block.new_stream) {
        stream = block.stream;
        have_info = false;
      }
      report("SetBytes",
             api.SetBytes(d, block.bytes.data(), static_cast<uint32_t>(block.bytes.size()),
                          settings.copy, block.new_stream ? 1 : 0, settings.mode));
      std::fill(lent.begin(), lent.end(), 0xEE);
      if (settings.copy != 0)
        std::fill(block.bytes.begin(), block.bytes.end(), 0xEE);
      else
        lent = std::move(block.bytes);
    }
    if (!have_info && !frame_info())
      continue;
    int refused = 0;
    for (int n = 0; settings.frames == 0 || n < settings.frames;) {
      int32_t output_format = settings.format;
      if (output_format < OUT_FORMAT_GRAY || output_format > OUT_FORMAT_BGR24)
        output_format = frame_format == FRAME_FORMAT_GRAY ? OUT_FORMAT_GRAY : OUT_FORMAT_YUY2;
      std::vector<uint8_t> picture(PictureBytes(output_format, width, height), 0);
      const int32_t s = api.GetFrame(d, picture.data(), static_cast<uint32_t>(picture.size()));
      if (s == DEC_OK) {
        const int32_t head[6] = {stream,       width,         height,
                                 frame_format, output_format, static_cast<int32_t>(picture.size())};
        out.write(reinterpret_cast<const char*>(head), sizeof(head));
        out.write(reinterpret_cast<const char*>(picture.data()),
                  static_cast<std::streamsize>(picture.size()));
        ++pictures;
        ++n;
        refused = 0;
        continue;
      }
      // The picture's size or format is not the one reported: ask again.
      if (s == DEC_ERR_NOT_INITIALIZED && refused++ == 0 && frame_info())
        continue;
      report("GetFrame", s);
      break;
    }
  }
  api.ReleaseDecoder(d);
  out.close();
  std::printf("pictures %zu\n", pictures);
  return out ? 0 : 1;
}
