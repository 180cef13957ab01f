/*
 * Runs each decoded picture through the chain's filters in the order they were added, stopping at
 * the first status other than kOk. The depth filter only checks the sample width. The colour
 * filter maps the kit's format onto the colour library's planar source and packed destination
 * formats. It then checks that the picture matches the output description's size and that a buffer
 * is bound, converts straight into that buffer, and translates the library's status into kit
 * codes.
 */
#include "backend_software/kit/video_processing.h"

#include "colour/colour.h"

namespace kit {
namespace {

// kGray is both a planar and a packed format. Any other format not listed here (kYuy2, for
// example) cannot be a source, so the colour filter returns kErrUnsupported.
bool ToPlanar(ColorFormat format, colour::PlanarFormat* planar) {
  switch (format) {
    case ColorFormat::kGray:
      *planar = colour::PlanarFormat::kGray;
      return true;
    case ColorFormat::kYuv420:
      *planar = colour::PlanarFormat::kYuv420;
      return true;
    case ColorFormat::kYuv422:
      *planar = colour::PlanarFormat::kYuv422;
      return true;
    case ColorFormat::kYuv444:
      *planar = colour::PlanarFormat::kYuv444;
      return true;
    default:
      return false;
  }
}

bool ToPacked(ColorFormat format, colour::PackedFormat* packed) {
  switch (format) {
    case ColorFormat::kGray:
      *packed = colour::PackedFormat::kGray;
      return true;
    case ColorFormat::kYuy2:
      *packed = colour::PackedFormat::kYuy2;
      return true;
    case ColorFormat::kRgb24:
      *packed = colour::PackedFormat::kRgb24;
      return true;
    case ColorFormat::kBgr24:
      *packed = colour::PackedFormat::kBgr24;
      return true;
    default:
      return false;
  }
}

}  // namespace

// Only bit_depth is read; the picture and the output are left as they are.
Status VideoDepthConversion::Process(DecodedPicture* picture, VideoData*) {
  return picture->bit_depth == 8 ? kOk : kErrUnsupported;
}

Status VideoColorConversion::Process(DecodedPicture* picture, VideoData* out) {
  colour::PlanarPicture src;
  colour::PackedPicture dst;
  if (!ToPlanar(picture->format, &src.format) || !ToPacked(out->format(), &dst.format))
    return kErrUnsupported;
  // The picture must be the one the description was set up for.
  if (picture->width != out->width() || picture->height != out->height() || !out->buffer())
    return kErrUnsupported;
  src.width = picture->width;
  src.height = picture->height;
  src.y = picture->planes[0];
  src.y_pitch = picture->pitches[0];
  src.cb = picture->planes[1];
  src.cb_pitch = picture->pitches[1];
  src.cr = picture->planes[2];
  src.cr_pitch = picture->pitches[2];
  dst.data = out->buffer();
  dst.pitch = out->pitch();
  dst.size = out->buffer_size();
  // kTooSmall and kUnsupported become kErrUnsupported. For example, kYuv444 to kYuy2 passes both
  // mappings but the library refuses it. kBadArgument, such as a null plane or a buffer too small
  // for its pitch, leaves the switch and becomes kErrInvalidParams.
  switch (colour::ConvertPicture(src, dst)) {
    case colour::Status::kOk:
      return kOk;
    case colour::Status::kUnsupported:
    case colour::Status::kTooSmall:
      return kErrUnsupported;
    case colour::Status::kBadArgument:
      break;
  }
  return kErrInvalidParams;
}

// Every filter gets the same picture and output, so a later filter sees whatever an earlier one
// changed in them.
Status VideoProcessing::Process(DecodedPicture* picture, VideoData* out) {
  for (const auto& filter : filters_) {
    Status s = filter->Process(picture, out);
    if (s != kOk)
      return s;
  }
  return kOk;
}

}  // namespace kit
