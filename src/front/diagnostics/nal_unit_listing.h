// Text listing of the H.264 NAL units (Annex B byte stream) found in one
// block of bytes given to SetBytes; the body of the ".nal_units.txt" files.
#ifndef FRONT_DIAGNOSTICS_NAL_UNIT_LISTING_H_
#define FRONT_DIAGNOSTICS_NAL_UNIT_LISTING_H_

#include <cstdint>
#include <string>

namespace lumo2 {

// Local wall-clock time stamped on each listing block.
struct ListingTime {
  int day;
  int month;
  int year;
  int hour;
  int minute;
  int second;
  int millisecond;
};

// The local time now, to the millisecond.
ListingTime CurrentListingTime();

// The line text for a NAL unit header byte; only its low five bits (the unit
// type) count. Types without a name give "Unknown.".
const char* NalTypeName(uint8_t header);

// The listing of one block: a header with the time and the block size, one
// line per NAL unit with its type name and its length including its own start
// code (three or four bytes), then the slice counts. Lines end in "\r\n".
// Empty when data is null or size is below 5. Start codes are taken as they
// come: no emulation-prevention bytes are removed. A unit whose start code
// lies in the last four bytes of the block is not listed; bytes before the
// first start code belong to no unit.
std::string NalUnitListing(const uint8_t* data, uint32_t size);
std::string NalUnitListing(const uint8_t* data, uint32_t size, const ListingTime& when);

}  // namespace lumo2

#endif  // FRONT_DIAGNOSTICS_NAL_UNIT_LISTING_H_
