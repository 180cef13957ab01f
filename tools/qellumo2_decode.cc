// Sample host: loads the front library by name, as a host application does,
// and decodes one H.264, MPEG-4 Part 2 or JPEG file through its six exports.
//
//   qellumo2_decode [options] INPUT
//     --type N        decoder type (default from the extension: .h264 .264 .avc
//                     100, .m4v .cmp 400, .jpg .jpeg 202)
//     --chunk BYTES   block size of SetBytes in stream mode (default 65536)
//     --frame-mode    one SetBytes per picture, cut from the stream here
//     --format N      ask for output format N (1 grey, 2 YUY2, 3 RGB24, 4 BGR24)
//     --threads N     H.264 decoding threads (0: one per processor)
//     --raw FILE      append every picture to FILE, as GetFrame wrote it
//     --image FILE    write one picture as PPM (colour) or PGM (grey)
//     --picture N     the picture --image writes (default 0, the first)
//     --help          the usage, on standard output
//
// --format or --threads sends SetParams with both: the automatic output
// format without --format, one thread without --threads. Without either the
// decoder keeps what the library gave it (one thread and the automatic
// format, unless dec_threads in QelLumo2.ini says otherwise).
//
// Prints the picture size and format, the number of pictures and the
// pictures per second of the decoding calls.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qellumo2/decoder_api.h"
#include "tools/host/decoder_exports.h"

namespace {

struct Options {
  std::string input;
  int32_t type = 0;
  size_t chunk = 65536;
  bool frame_mode = false;
  bool help = false;
  bool set_params = false;  // --format or --threads given
  int32_t format = 0;       // 0: automatic
  int32_t threads = 1;
  std::string raw;
  std::string image;
  long picture = 0;
};

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (text.size() < n)
    return false;
  std::string tail = text.substr(text.size() - n);
  std::transform(tail.begin(), tail.end(), tail.begin(), ::tolower);
  return tail == suffix;
}

int32_t TypeFromName(const std::string& name) {
  if (EndsWith(name, ".jpg") || EndsWith(name, ".jpeg"))
    return DEC_TYPE_JPEG;
  if (EndsWith(name, ".m4v") || EndsWith(name, ".cmp"))
    return DEC_TYPE_MPEG4;
  return DEC_TYPE_H264;
}

// Start of the next start code (00 00 01) at or after `from`, or size.
size_t NextStartCode(const std::vector<uint8_t>& data, size_t from) {
  for (size_t i = from; i + 3 <= data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
      return i;
  }
  return data.size();
}

// Cuts an H.264 Annex B stream into access units, or an MPEG-4 Part 2
// stream into pictures (VOPs, the stream headers going with the first).
std::vector<std::pair<size_t, size_t>> SplitPictures(const std::vector<uint8_t>& data,
                                                     int32_t type) {
  std::vector<std::pair<size_t, size_t>> pictures;
  size_t begin = 0;
  bool has_picture = false;
  for (size_t sc = NextStartCode(data, 0); sc < data.size(); sc = NextStartCode(data, sc + 3)) {
    if (sc + 3 >= data.size())
      break;
    const uint8_t code = data[sc + 3];
    bool starts_picture = false;
    bool is_picture = false;
    if (type == DEC_TYPE_MPEG4) {
      is_picture = code == 0xB6;
      starts_picture = is_picture || code == 0xB0 || code == 0xB3;
    } else {
      const int nal = code & 0x1F;
      is_picture = nal == 1 || nal == 5;
      // first_mb_in_slice 0 is the single bit 1 of its code.
      const bool first_slice = is_picture && sc + 4 < data.size() && (data[sc + 4] & 0x80);
      starts_picture = first_slice || nal == 9 || nal == 7 || nal == 8 || nal == 6;
    }
    if (starts_picture && has_picture) {
      // A zero before the start code belongs to the next unit's four-byte code.
      const size_t cut = sc > 0 && data[sc - 1] == 0 ? sc - 1 : sc;
      pictures.emplace_back(begin, cut - begin);
      begin = cut;
      has_picture = false;
    }
    has_picture = has_picture || is_picture;
  }
  if (begin < data.size())
    pictures.emplace_back(begin, data.size() - begin);
  return pictures;
}

uint8_t Clamp(double v) {
  return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v + 0.5)));
}

// Writes one picture as PGM or PPM. Packed 4:2:2 goes through BT.601: studio
// range for video, full range for JPEG; a 4:4:4 JPEG carries Cr before Cb.
bool WriteImage(const std::string& path,
                const uint8_t* picture,
                int width,
                int height,
                size_t pitch,
                int32_t out_format,
                bool full_range,
                bool cr_first) {
  std::ofstream out(path, std::ios::binary);
  if (out_format == OUT_FORMAT_GRAY) {
    out << "P5\n" << width << " " << height << "\n255\n";
    for (int r = 0; r < height; ++r)
      out.write(reinterpret_cast<const char*>(picture + r * pitch), width);
    return static_cast<bool>(out);
  }
  out << "P6\n" << width << " " << height << "\n255\n";
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (int r = 0; r < height; ++r) {
    const uint8_t* src = picture + r * pitch;
    for (int x = 0; x < width; ++x) {
      uint8_t* rgb = &row[static_cast<size_t>(x) * 3];
      if (out_format == OUT_FORMAT_RGB24 || out_format == OUT_FORMAT_BGR24) {
        const uint8_t* p = src + static_cast<size_t>(x) * 3;
        const bool bgr = out_format == OUT_FORMAT_BGR24;
        rgb[0] = p[bgr ? 2 : 0], rgb[1] = p[1], rgb[2] = p[bgr ? 0 : 2];
        continue;
      }
      const uint8_t* pair = src + static_cast<size_t>(x / 2) * 4;
      const double y = pair[(x & 1) ? 2 : 0];
      double cb = pair[cr_first ? 3 : 1] - 128.0;
      double cr = pair[cr_first ? 1 : 3] - 128.0;
      double luma = y;
      if (!full_range) {
        luma = (y - 16.0) * 255.0 / 219.0;
        cb *= 255.0 / 224.0;
        cr *= 255.0 / 224.0;
      }
      rgb[0] = Clamp(luma + 1.402 * cr);
      rgb[1] = Clamp(luma - 0.344136 * cb - 0.714136 * cr);
      rgb[2] = Clamp(luma + 1.772 * cb);
    }
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
  return static_cast<bool>(out);
}

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: qellumo2_decode [--type N] [--chunk BYTES] [--frame-mode] [--format N]\n"
               "                       [--threads N] [--raw FILE] [--image FILE] [--picture N]"
               " INPUT\n"
               "--format N (1 grey, 2 YUY2, 3 RGB24, 4 BGR24) or --threads N (0: one per\n"
               "processor) sends SetParams with both: the automatic output format without\n"
               "--format, one thread without --threads.\n");
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--help" || arg == "-h") {
      options->help = true;
      return true;
    } else if (arg == "--frame-mode") {
      options->frame_mode = true;
    } else if (arg == "--type" && (v = value())) {
      options->type = std::atoi(v);
    } else if (arg == "--chunk" && (v = value())) {
      options->chunk = std::max<size_t>(1, std::strtoul(v, nullptr, 10));
    } else if (arg == "--format" && (v = value())) {
      options->format = std::atoi(v);
      options->set_params = true;
    } else if (arg == "--threads" && (v = value())) {
      options->threads = std::atoi(v);
      options->set_params = true;
    } else if (arg == "--raw" && (v = value())) {
      options->raw = v;
    } else if (arg == "--image" && (v = value())) {
      options->image = v;
    } else if (arg == "--picture" && (v = value())) {
      options->picture = std::atol(v);
    } else if (!arg.empty() && arg[0] != '-' && options->input.empty()) {
      options->input = arg;
    } else {
      return false;
    }
  }
  return !options->input.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    Usage(stderr);
    return 2;
  }
  if (options.help) {
    Usage(stdout);
    return 0;
  }
  std::ifstream in(options.input, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), {});
  if (!in.good() && stream.empty()) {
    std::fprintf(stderr, "cannot read %s\n", options.input.c_str());
    return 1;
  }
  // Run from a build tree, the libraries sit in lib/ beside bin/.
  host::DecoderExports api;
  if (!host::LoadDecoderExports("QelLumo2_64", &api)) {
    std::fprintf(stderr, "cannot load libQelLumo2_64.so or its exports\n");
    return 1;
  }
  const int32_t type = options.type ? options.type : TypeFromName(options.input);
  QL2Decoder decoder = api.GetDecoder(type);
  if (!decoder) {
    std::fprintf(stderr, "GetDecoder(%d) gave no decoder\n", type);
    return 1;
  }
  if (options.set_params) {
    DecoderParams params{};
    params.output_format = options.format;
    params.threads = options.threads;
    const int32_t status = api.SetParams(decoder, &params);
    if (status < 0)
      std::fprintf(stderr, "SetParams: %d\n", status);
  }

  // Blocks to hand over: whole pictures in frame mode, fixed chunks otherwise.
  std::vector<std::pair<size_t, size_t>> blocks;
  if (type == DEC_TYPE_JPEG) {
    blocks.emplace_back(0, stream.size());
  } else if (options.frame_mode) {
    blocks = SplitPictures(stream, type);
  } else {
    for (size_t at = 0; at < stream.size(); at += options.chunk)
      blocks.emplace_back(at, std::min(options.chunk, stream.size() - at));
  }

  std::ofstream raw;
  if (!options.raw.empty())
    raw.open(options.raw, std::ios::binary);
  int32_t width = 0, height = 0, frame_format = 0;
  bool described = false;
  std::vector<uint8_t> picture;
  size_t pitch = 0;
  int32_t out_format = OUT_FORMAT_YUY2;
  long pictures = 0;
  int32_t last_status = DEC_OK;
  bool image_written = false;
  const auto start = std::chrono::steady_clock::now();
  for (size_t b = 0; b < blocks.size(); ++b) {
    int32_t status;
    if (!described && b > 0 && !options.frame_mode) {
      // Until the stream can be described, hand over everything so far as a
      // new stream: a decoder sets itself up from the bytes of its first block.
      const size_t end = blocks[b].first + blocks[b].second;
      status = api.SetBytes(decoder, stream.data(), static_cast<uint32_t>(end), 1, 1, 0);
    } else {
      status = api.SetBytes(decoder, stream.data() + blocks[b].first,
                            static_cast<uint32_t>(blocks[b].second), 1, b == 0,
                            options.frame_mode ? 1 : 0);
    }
    if (status < 0) {
      std::fprintf(stderr, "SetBytes: %d\n", status);
      last_status = status;
      break;
    }
    if (!described) {
      status = api.GetFrameInfo(decoder, &width, &height, &frame_format);
      if (status == DEC_ERR_NOT_ENOUGH_DATA)
        continue;
      if (status < 0 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "GetFrameInfo: %d\n", status);
        last_status = status;
        break;
      }
      described = true;
      if (options.format >= OUT_FORMAT_GRAY && options.format <= OUT_FORMAT_BGR24)
        out_format = options.format;
      else
        out_format = frame_format == FRAME_FORMAT_GRAY ? OUT_FORMAT_GRAY : OUT_FORMAT_YUY2;
      const size_t bytes_per_row = out_format == OUT_FORMAT_GRAY   ? width
                                   : out_format == OUT_FORMAT_YUY2 ? 4 * ((width + 1) / 2)
                                                                   : 3 * width;
      // Back ends raise each row to a multiple of 8 bytes; JPEG rows are packed.
      pitch = type == DEC_TYPE_JPEG ? bytes_per_row : (bytes_per_row + 7) / 8 * 8;
      picture.assign(pitch * height, 0);
    }
    for (;;) {
      status = api.GetFrame(decoder, picture.data(), static_cast<uint32_t>(picture.size()));
      if (status < 0) {
        if (status != DEC_ERR_NOT_ENOUGH_DATA)
          last_status = status;
        break;
      }
      if (raw.is_open())
        raw.write(reinterpret_cast<const char*>(picture.data()),
                  static_cast<std::streamsize>(picture.size()));
      if (!options.image.empty() && pictures == options.picture) {
        image_written = WriteImage(options.image, picture.data(), width, height, pitch, out_format,
                                   type == DEC_TYPE_JPEG,
                                   type == DEC_TYPE_JPEG && frame_format == FRAME_FORMAT_YUV444);
      }
      ++pictures;
      if (type == DEC_TYPE_JPEG)
        break;  // the JPEG decoder gives its one picture again on every call
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  api.ReleaseDecoder(decoder);

  static const char* const kOutNames[] = {"", "grey", "YUY2", "RGB24", "BGR24"};
  const char* mode = type == DEC_TYPE_JPEG ? "one picture"
                     : options.frame_mode  ? "frame mode"
                                           : "stream mode";
  std::printf("input      %s (%zu bytes, type %d, %s)\n", options.input.c_str(), stream.size(),
              type, mode);
  std::printf("size       %d x %d\n", width, height);
  std::printf("format     frame format %d, output %s, pitch %zu\n", frame_format,
              kOutNames[out_format], pitch);
  std::printf("pictures   %ld\n", pictures);
  std::printf("speed      %.1f pictures per second (%.3f s)\n",
              seconds > 0 ? static_cast<double>(pictures) / seconds : 0.0, seconds);
  if (!options.image.empty())
    std::printf("image      %s%s\n", options.image.c_str(), image_written ? "" : " (not written)");
  if (last_status < 0)
    std::printf("last status %d\n", last_status);
  return pictures > 0 ? 0 : 1;
}
