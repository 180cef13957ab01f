/*
 * Decodes an H.264 or MPEG-4 Part 2 elementary stream with libavcodec and builds the expected
 * packed output of one picture. Decode cuts the bytes into access units with the parser and sends
 * each one with its index as pts. Take copies every returned frame into a Picture that keeps that
 * index. Pictures arrive in display order, and a stable sort on the index gives decode order.
 * Convert lays a Picture out at Pitch() bytes a row.
 */
#include "support/reference_decode.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

namespace reference {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

namespace {

// Copies only width bytes of each row, so the planes are packed without linesize padding. The
// frame's pts is the access-unit index that Decode's send put on the packet.
Picture Take(const AVFrame* f, bool grey) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  if (!d || d->comp[0].depth != 8)
    throw std::runtime_error("reference: not an 8-bit picture");
  Picture p;
  p.width = f->width;
  p.height = f->height;
  p.decode_index = static_cast<int>(f->pts);
  for (int r = 0; r < p.height; ++r)
    p.y.insert(p.y.end(), f->data[0] + r * f->linesize[0],
               f->data[0] + r * f->linesize[0] + p.width);
  // AV_CEIL_RSHIFT rounds up, so a 641x481 4:2:0 picture gets 321x241 chroma.
  if (!grey && d->nb_components == 3) {
    p.chroma_w = AV_CEIL_RSHIFT(p.width, d->log2_chroma_w);
    p.chroma_h = AV_CEIL_RSHIFT(p.height, d->log2_chroma_h);
    for (int r = 0; r < p.chroma_h; ++r) {
      p.cb.insert(p.cb.end(), f->data[1] + r * f->linesize[1],
                  f->data[1] + r * f->linesize[1] + p.chroma_w);
      p.cr.insert(p.cr.end(), f->data[2] + r * f->linesize[2],
                  f->data[2] + r * f->linesize[2] + p.chroma_w);
    }
  }
  return p;
}

}  // namespace

Stream Decode(const std::vector<uint8_t>& bytes, bool is_h264, bool grey) {
  AVCodecID id = is_h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4;
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecParserContext* parser = av_parser_init(id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  // Adding 128 to each message's level puts it below the default log level, so libavcodec prints
  // nothing.
  ctx->log_level_offset = 128;
  // Left to guess the reorder depth of an H.264 stream that does not give
  // it, libavcodec drops the pictures that come before its guess is raised.
  // Holding back as many as it can, it drops none; the stream's end gives
  // them all out.
  if (is_h264)
    ctx->has_b_frames = 15;
  if (avcodec_open2(ctx, codec, nullptr) < 0)
    throw std::runtime_error("reference: cannot open decoder");
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  Stream stream;
  auto receive = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      stream.display_order.push_back(Take(frame, grey));
      av_frame_unref(frame);
    }
  };
  // With three access units cut so far, the third gets pts 2. Every frame that is ready is drained
  // after each packet.
  auto send = [&](uint8_t* data, int size) {
    stream.access_units.emplace_back(data, data + size);
    pkt->data = data;
    pkt->size = size;
    pkt->pts = static_cast<int64_t>(stream.access_units.size() - 1);
    avcodec_send_packet(ctx, pkt);
    receive();
  };
  // The parser may read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the data, so the copy gets
  // that many zero bytes; left counts only the real ones.
  std::vector<uint8_t> padded(bytes);
  padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
  const uint8_t* data = padded.data();
  size_t left = bytes.size();
  for (;;) {
    uint8_t* out = nullptr;
    int out_size = 0;
    // Once left is 0, a null buffer makes the parser flush the unit it still holds. The loop ends
    // when the parser gives nothing and consumes nothing.
    int used = av_parser_parse2(parser, ctx, &out, &out_size, left ? data : nullptr,
                                static_cast<int>(left), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    data += used;
    left -= static_cast<size_t>(used);
    if (out_size > 0)
      send(out, out_size);
    else if (left == 0 && used == 0)
      break;
  }
  // A null packet drains the decoder, so the pictures held back by has_b_frames come out here.
  avcodec_send_packet(ctx, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  av_parser_close(parser);
  stream.decode_order = stream.display_order;
  std::stable_sort(
      stream.decode_order.begin(), stream.decode_order.end(),
      [](const Picture& a, const Picture& b) { return a.decode_index < b.decode_index; });
  return stream;
}

size_t Pitch(Format format, int width) {
  // YUY2 takes 4 bytes per pair of pixels. Width 641 needs 321 pairs, 1284 bytes, raised to 1288;
  // RGB24 at 1366 is 4098 bytes, raised to 4104.
  size_t row = format == kGray ? width : format == kYuy2 ? 4 * ((width + 1) / 2) : 3 * width;
  return (row + 7) / 8 * 8;
}

void Bt601(int y, int cb, int cr, uint8_t rgb[3]) {
  // Rounded to the nearest value, then clamped to 0..255. y 16 with cb and cr at 128 gives 0,0,0,
  // and y 235 gives 1.164 x 219 = 254.9, so 255.
  double r = 1.164 * (y - 16) + 1.596 * (cr - 128);
  double g = 1.164 * (y - 16) - 0.392 * (cb - 128) - 0.813 * (cr - 128);
  double b = 1.164 * (y - 16) + 2.017 * (cb - 128);
  double v[3] = {r, g, b};
  for (int i = 0; i < 3; ++i)
    rgb[i] = static_cast<uint8_t>(std::clamp(std::lround(v[i]), 0L, 255L));
}

Expected Convert(const Picture& p, Format format, uint8_t fill) {
  Expected e;
  size_t pitch = Pitch(format, p.width);
  e.bytes.assign(pitch * p.height, fill);
  bool grey = p.chroma_w == 0;
  bool c420 = !grey && p.chroma_h < p.height;
  // A 1-wide picture has 1-wide chroma whether subsampled or not, so width 1 is never taken for
  // 4:4:4.
  bool c444 = !grey && p.chroma_w == p.width && p.width > 1;
  if (format == kGray) {
    for (int r = 0; r < p.height; ++r)
      std::copy_n(&p.y[r * p.width], p.width, &e.bytes[r * pitch]);
    e.valid = true;
    return e;
  }
  // 4:4:4, and grey to YUY2, have no conversion: valid stays false and every byte keeps fill.
  if (c444 || (grey && format == kYuy2))
    return e;
  // 4:2:0 leaves an odd last column and row alone; 4:2:2 only the column.
  int w = p.width & ~1;
  int h = c420 ? p.height & ~1 : p.height;
  if (grey) {
    w = p.width;
    h = p.height;
  }
  for (int r = 0; r < h; ++r) {
    const uint8_t* y = &p.y[r * p.width];
    uint8_t* d = &e.bytes[r * pitch];
    // Chroma is read at column x/2, so each pair of pixels shares one sample. In 4:2:0, rows r and
    // r+1 share chroma row r/2. A 641x481 4:2:0 picture converts 640x480.
    int cr_row = c420 ? r / 2 : r;
    for (int x = 0; x < w; ++x) {
      int cb = grey ? 128 : p.cb[cr_row * p.chroma_w + x / 2];
      int cr = grey ? 128 : p.cr[cr_row * p.chroma_w + x / 2];
      if (format == kYuy2) {
        d[2 * x] = y[x];
        // YUY2 gives each pixel two bytes: its Y, then Cb on even columns or Cr on odd ones.
        d[2 * x + 1] = static_cast<uint8_t>((x & 1) ? cr : cb);
        continue;
      }
      uint8_t rgb[3];
      if (grey)
        rgb[0] = rgb[1] = rgb[2] = y[x];
      else
        Bt601(y[x], cb, cr, rgb);
      uint8_t* px = d + 3 * x;
      px[0] = format == kRgb24 ? rgb[0] : rgb[2];
      px[1] = rgb[1];
      px[2] = format == kRgb24 ? rgb[2] : rgb[0];
    }
  }
  e.valid = true;
  return e;
}

}  // namespace reference
