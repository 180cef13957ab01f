// The post-processing chain every decoded picture passes through on its way
// into the output description: an ordered list of filters.
#ifndef BACKEND_SOFTWARE_KIT_VIDEO_PROCESSING_H_
#define BACKEND_SOFTWARE_KIT_VIDEO_PROCESSING_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "backend_software/kit/kit_status.h"
#include "backend_software/kit/video_data.h"

namespace kit {

// A decoded picture as the decoder hands it to the chain: planar, with the
// picture's own size (cropping applied). Chroma planes unused for kGray.
struct DecodedPicture {
  ColorFormat format = ColorFormat::kNone;
  int width = 0;
  int height = 0;
  int bit_depth = 8;
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  ptrdiff_t pitches[3] = {0, 0, 0};
};

class VideoFilter {
 public:
  virtual ~VideoFilter() = default;
  // Takes the picture from the filter before; a filter that writes the
  // output does so into `out`'s bound buffer.
  virtual Status Process(DecodedPicture* picture, VideoData* out) = 0;
};

struct VideoDepthConversionParams {
  int reserved = 0;
};

// Passes 8-bit pictures on unchanged and refuses wider samples.
class VideoDepthConversion : public VideoFilter {
 public:
  explicit VideoDepthConversion(const VideoDepthConversionParams& params) : params_(params) {}
  Status Process(DecodedPicture* picture, VideoData* out) override;

 private:
  VideoDepthConversionParams params_;
};

struct VideoColorConversionParams {
  int reserved = 0;
};

// Converts to the output description's format, straight into its buffer.
class VideoColorConversion : public VideoFilter {
 public:
  explicit VideoColorConversion(const VideoColorConversionParams& params) : params_(params) {}
  Status Process(DecodedPicture* picture, VideoData* out) override;

 private:
  VideoColorConversionParams params_;
};

class VideoProcessing {
 public:
  // Appends a filter. Filters run in the order added.
  void AddFilter(std::unique_ptr<VideoFilter> filter) { filters_.push_back(std::move(filter)); }
  Status Process(DecodedPicture* picture, VideoData* out);
  size_t filter_count() const { return filters_.size(); }

 private:
  std::vector<std::unique_ptr<VideoFilter>> filters_;
};

}  // namespace kit

#endif  // BACKEND_SOFTWARE_KIT_VIDEO_PROCESSING_H_
