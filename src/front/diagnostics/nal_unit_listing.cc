/*
 * Lists the H.264 Annex B NAL units in one byte block as text. NalUnitListing stamps a header with
 * the time and block size, then scans for 00 00 01 start codes. Each new start code closes the
 * unit opened by the previous one and hands it to a ListingWriter, which appends one line per unit
 * and tallies slice types. The writer's Footer adds the frame counts. CurrentListingTime supplies
 * the stamp when the caller gives none, and NalTypeName maps a header byte to its line text.
 */
#include "front/diagnostics/nal_unit_listing.h"

#include <cstdio>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace lumo2 {
namespace {

// Keeps the low five bits of the header byte, the NAL unit type, so any byte indexes within the 32
// entries of kTypeNames.
constexpr uint8_t kTypeMask = 0x1F;
constexpr uint8_t kIdrSlice = 5;
constexpr uint8_t kSlice = 1;
constexpr uint8_t kScalableSlice = 20;

constexpr const char* kUnknownType = "Unknown.";

// Indexed by NAL unit type; null entries are the types without a name. The
// longer texts are split across two literals.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
constexpr const char* kTypeNames[32] = {
    "0  = NAL_UT_UNSPECIFIED, // Unspecified",
    "1  = NAL_UT_SLICE, // Coded Slice - slice_layer_no_partioning_rbsp",
    "2  = NAL_UT_DPA, // Coded Data partition A - dpa_layer_rbsp",
    "3  = NAL_UT_DPB, // Coded Data partition B - dpa_layer_rbsp",
    "4  = NAL_UT_DPC, // Coded Data partition C - dpa_layer_rbsp",
    "5  = NAL_UT_IDR_SLICE, // Coded Slice of a IDR Picture - slice_layer_no_partioning_rbsp",
    "6  = NAL_UT_SEI, // Supplemental Enhancement Information - sei_rbsp",
    "7  = NAL_UT_SPS, // Sequence Parameter Set - seq_parameter_set_rbsp",
    "8  = NAL_UT_PPS, // Picture Parameter Set - pic_parameter_set_rbsp",
    "9  = NAL_UT_AUD, // Access Unit Delimiter - access_unit_delimiter_rbsp",
    "10 = NAL_END_OF_SEQ, // End of sequence end_of_seq_rbsp()",
    "11 = NAL_END_OF_STREAM, // End of stream end_of_stream_rbsp",
    "12 = NAL_UT_FD, // Filler Data - filler_data_rbsp",
    "13 = NAL_UT_SPS_EX, // Sequence Parameter Set Extension - "
    "seq_parameter_set_extension_rbsp",
    "14 = NAL_UNIT_PREFIX, // Prefix NAL unit in scalable extension - prefix_nal_unit_rbsp",
    "15 = NAL_UNIT_SUBSET_SPS, // Subset Sequence Parameter Set - "
    "subset_seq_parameter_set_rbsp",
    nullptr,
    nullptr,
    nullptr,
    "19 = NAL_UT_AUXILIARY, // Auxiliary coded picture",
    "20 = NAL_UNIT_SLICE_SCALABLE // Coded slice in scalable extension - "
    "slice_layer_in_scalable_extension_rbsp",
};
// NOLINTEND(bugprone-suspicious-missing-comma)

// Builds the listing while the scan opens and closes units.
class ListingWriter {
 public:
  // Appends to the caller's string, which must outlive the writer.
  explicit ListingWriter(std::string* text) : text_(text) {}

  // Numbers units from 1 in the order they are closed. The length passed in counts the unit's own
  // start code.
  void Unit(uint8_t header, uint32_t length) {
    ++count_;
    *text_ += "\r\n[" + std::to_string(count_) + "] " + NalTypeName(header) +
              "; Size = " + std::to_string(length);
    // Only IDR, plain and scalable slices are tallied for the footer. Every other type gets its
    // line but no count.
    switch (header & kTypeMask) {
      case kIdrSlice:
        ++idr_;
        break;
      case kSlice:
        ++slices_;
        break;
      case kScalableSlice:
        ++scalable_;
        break;
      default:
        break;
    }
  }

  // The frame total is the sum of the three slice tallies, so a picture split into several slices
  // counts once per slice. For example, 2 IDR and 5 plain slices give "Frames: 7 (2, 5, 0)".
  void Footer() {
    *text_ += "\r\nFrames: " + std::to_string(idr_ + slices_ + scalable_) + " (" +
              std::to_string(idr_) + ", " + std::to_string(slices_) + ", " +
              std::to_string(scalable_) + ")\r\n";
  }

 private:
  std::string* text_;
  uint32_t count_ = 0;
  uint32_t idr_ = 0;
  uint32_t slices_ = 0;
  uint32_t scalable_ = 0;
};

}  // namespace

// Reads local time once, so the date and the time of day belong to the same instant.
ListingTime CurrentListingTime() {
  namespace pt = boost::posix_time;
  const pt::ptime now = pt::microsec_clock::local_time();
  const auto date = now.date();
  const auto time = now.time_of_day();
  return ListingTime{
      static_cast<int>(date.day()),
      static_cast<int>(date.month()),
      static_cast<int>(date.year()),
      static_cast<int>(time.hours()),
      static_cast<int>(time.minutes()),
      static_cast<int>(time.seconds()),
      static_cast<int>(time.fractional_seconds() / (pt::time_duration::ticks_per_second() / 1000))};
}

const char* NalTypeName(uint8_t header) {
  // Entries past the last initialiser are null by aggregate initialisation, so types 16 to 18 and
  // 21 to 31 fall back to kUnknownType.
  const char* name = kTypeNames[header & kTypeMask];
  return name ? name : kUnknownType;
}

std::string NalUnitListing(const uint8_t* data, uint32_t size) {
  // Checked here as well as in the overload, so an empty result does not read the clock.
  if (!data || size < 5)
    return std::string();
  return NalUnitListing(data, size, CurrentListingTime());
}

std::string NalUnitListing(const uint8_t* data, uint32_t size, const ListingTime& when) {
  if (!data || size < 5)
    return std::string();

  // The stamp reads as day.month.year hour:minute:second.millisecond, zero-padded.
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), "%.2d.%.2d.%.4d %.2d:%.2d:%.2d.%.3d", when.day, when.month,
                when.year, when.hour, when.minute, when.second, when.millisecond);
  std::string text = "\r\n[" + std::string(stamp) + "] Data size = " + std::to_string(size);
  ListingWriter writer(&text);

  bool open = false;
  uint32_t begin = 0;   // first byte of the open unit's start code
  uint32_t header = 0;  // position of the open unit's header byte
  // The size check above keeps this from wrapping: size 5 gives last 1. Positions up to last allow
  // data[i + 2] to be read without passing the end.
  const uint32_t last = size - 4;
  // For example, 00 00 00 01 67 .. .. 00 00 01 68 .. in 13 bytes closes the first unit at i = 7,
  // with code_begin 6 and length 6 - 0 = 6. The second unit is closed at i = 9 (last), with length
  // 13 - 6 = 7.
  for (uint32_t i = 0; i <= last; ++i) {
    const bool start_code = data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1;
    if (start_code) {
      // A zero byte just before 00 00 01 makes it a four-byte start code,
      // which belongs to the unit it opens.
      const uint32_t code_begin = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
      // The header byte of the previous unit is read only now, and it lies at least three bytes
      // before the current start code.
      if (open)
        writer.Unit(data[header], code_begin - begin);
      open = true;
      begin = code_begin;
      header = i + 3;
    } else if (i == last && open) {
      writer.Unit(data[header], size - begin);
    }
  }
  writer.Footer();
  return text;
}

}  // namespace lumo2
