#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "front/diagnostics/nal_unit_listing.h"

namespace lumo2 {
namespace {

constexpr ListingTime kWhen{3, 7, 2026, 9, 5, 1, 42};
const std::string kHeader = "\r\n[03.07.2026 09:05:01.042] Data size = ";

const std::string kSps = "7  = NAL_UT_SPS, // Sequence Parameter Set - seq_parameter_set_rbsp";
const std::string kPps = "8  = NAL_UT_PPS, // Picture Parameter Set - pic_parameter_set_rbsp";
const std::string kIdr =
    "5  = NAL_UT_IDR_SLICE, // Coded Slice of a IDR Picture - slice_layer_no_partioning_rbsp";
const std::string kSlice = "1  = NAL_UT_SLICE, // Coded Slice - slice_layer_no_partioning_rbsp";
const std::string kScalable =
    "20 = NAL_UNIT_SLICE_SCALABLE // Coded slice in scalable extension - "
    "slice_layer_in_scalable_extension_rbsp";

std::string Line(int n, const std::string& name, int size) {
  return "\r\n[" + std::to_string(n) + "] " + name + "; Size = " + std::to_string(size);
}

struct ListingCase {
  const char* name;
  std::vector<uint8_t> block;
  std::string units;   // the unit lines, in order
  std::string footer;  // "Frames: ..." without the line ends
};

void PrintTo(const ListingCase& c, std::ostream* os) {
  *os << c.name;
}

class NalUnitListing_Block : public testing::TestWithParam<ListingCase> {};

TEST_P(NalUnitListing_Block, ListsUnitsByteForByte) {
  const ListingCase& c = GetParam();
  const std::string expected =
      kHeader + std::to_string(c.block.size()) + c.units + "\r\n" + c.footer + "\r\n";
  EXPECT_EQ(NalUnitListing(c.block.data(), static_cast<uint32_t>(c.block.size()), kWhen), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    NalUnitListing_Block,
    testing::Values(
        // Four-byte start code, then two three-byte ones; the last unit runs
        // to the end of the block.
        ListingCase{"Example18Bytes",
                    {0x00, 0x00, 0x00, 0x01, 0x67, 0xAA, 0xBB, 0x00, 0x00, 0x01, 0x68, 0xCC, 0x00,
                     0x00, 0x01, 0x65, 0xDD, 0xEE},
                    Line(1, kSps, 7) + Line(2, kPps, 5) + Line(3, kIdr, 6),
                    "Frames: 1 (1, 0, 0)"},
        ListingCase{"NoStartCode",
                    {0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0xFF},
                    "",
                    "Frames: 0 (0, 0, 0)"},
        // A start code at size - 4 opens a unit that is never listed.
        ListingCase{"OnlyStartCodeAtSizeMinus4",
                    {0xAA, 0xBB, 0x00, 0x00, 0x01, 0x65},
                    "",
                    "Frames: 0 (0, 0, 0)"},
        // End of stream as the last four bytes: the unit before it ends where
        // that start code begins, and the end-of-stream unit is not listed.
        ListingCase{"EndOfStreamLastFourBytes",
                    {0x00, 0x00, 0x01, 0x65, 0xAA, 0x00, 0x00, 0x01, 0x0B},
                    Line(1, kIdr, 5),
                    "Frames: 1 (1, 0, 0)"},
        ListingCase{"FourByteEndOfStreamLast",
                    {0x00, 0x00, 0x01, 0x41, 0x00, 0x00, 0x00, 0x01, 0x0B},
                    Line(1, kSlice, 4),
                    "Frames: 1 (0, 1, 0)"},
        // Each unit counts its own start code: three bytes, then four, then
        // three again after a four-byte one.
        ListingCase{"MixedStartCodes",
                    {0x00, 0x00, 0x01, 0x65, 0x11, 0x00, 0x00, 0x00, 0x01, 0x41, 0x22, 0x33, 0x00,
                     0x00, 0x01, 0x41, 0x44, 0x55, 0x66},
                    Line(1, kIdr, 5) + Line(2, kSlice, 7) + Line(3, kSlice, 7),
                    "Frames: 3 (1, 2, 0)"},
        // Bytes before the first start code belong to no unit; of a run of
        // zeros only the one before 00 00 01 joins the start code, the others
        // stay with the unit before.
        ListingCase{"LeadingBytesAndZeroRuns",
                    {0xAA, 0xBB, 0x00, 0x00, 0x01, 0x67, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x68,
                     0x02, 0x03},
                    Line(1, kSps, 6) + Line(2, kPps, 7),
                    "Frames: 0 (0, 0, 0)"},
        ListingCase{"ScalableSliceCounted",
                    {0x00, 0x00, 0x01, 0x74, 0xAA, 0xBB},
                    Line(1, kScalable, 6),
                    "Frames: 1 (0, 0, 1)"},
        // Exactly five bytes: the smallest block that is listed.
        ListingCase{"FiveBytes",
                    {0x00, 0x00, 0x01, 0x65, 0x88},
                    Line(1, kIdr, 5),
                    "Frames: 1 (1, 0, 0)"},
        // Only the low five bits count: 0xE5 is an IDR slice with a forbidden
        // bit set, 0x70 has type 16.
        ListingCase{"HeaderHighBitsIgnored",
                    {0x00, 0x00, 0x01, 0xE5, 0x00, 0x00, 0x01, 0x70, 0x00, 0x00, 0x00},
                    Line(1, kIdr, 4) + Line(2, "Unknown.", 7),
                    "Frames: 1 (1, 0, 0)"}),
    [](const testing::TestParamInfo<ListingCase>& p) { return p.param.name; });

TEST(NalUnitListing_ShortBlock, EmptyBelowFiveBytesOrNull) {
  const uint8_t block[] = {0x00, 0x00, 0x01, 0x65, 0x88};
  for (uint32_t size = 0; size < 5; ++size)
    EXPECT_EQ(NalUnitListing(block, size, kWhen), "") << size;
  EXPECT_EQ(NalUnitListing(nullptr, 5, kWhen), "");
  EXPECT_EQ(NalUnitListing(block, 4), "");
}

TEST(NalUnitListing_Clock, HeaderCarriesTheLocalTime) {
  const uint8_t block[] = {0x00, 0x00, 0x01, 0x65, 0x88};
  const std::string text = NalUnitListing(block, sizeof(block));
  const std::regex header(
      "\r\n\\[(\\d\\d)\\.(\\d\\d)\\.(\\d{4}) (\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d{3})\\] Data size = "
      "5\r\n\\[1\\] 5 [\\s\\S]*");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, header)) << text;
  EXPECT_GE(std::stoi(m[1]), 1);
  EXPECT_LE(std::stoi(m[1]), 31);
  EXPECT_GE(std::stoi(m[2]), 1);
  EXPECT_LE(std::stoi(m[2]), 12);
  EXPECT_GE(std::stoi(m[3]), 2024);
  EXPECT_LE(std::stoi(m[4]), 23);
}

TEST(NalTypeName_Types, TextsAsListedWithPaddedOneDigitTypes) {
  EXPECT_EQ(NalTypeName(0x65), kIdr);
  EXPECT_EQ(NalTypeName(0x41), kSlice);
  EXPECT_EQ(NalTypeName(0x74), kScalable);
  EXPECT_EQ(NalTypeName(0x67), kSps);
  EXPECT_STREQ(NalTypeName(0x00), "0  = NAL_UT_UNSPECIFIED, // Unspecified");
  EXPECT_STREQ(NalTypeName(0x06),
               "6  = NAL_UT_SEI, // Supplemental Enhancement Information - sei_rbsp");
  EXPECT_STREQ(NalTypeName(0x09),
               "9  = NAL_UT_AUD, // Access Unit Delimiter - access_unit_delimiter_rbsp");
  EXPECT_STREQ(NalTypeName(0x0A), "10 = NAL_END_OF_SEQ, // End of sequence end_of_seq_rbsp()");
  EXPECT_STREQ(NalTypeName(0x0B), "11 = NAL_END_OF_STREAM, // End of stream end_of_stream_rbsp");
  EXPECT_STREQ(NalTypeName(0x0D),
               "13 = NAL_UT_SPS_EX, // Sequence Parameter Set Extension - "
               "seq_parameter_set_extension_rbsp");
  EXPECT_STREQ(NalTypeName(0x0F),
               "15 = NAL_UNIT_SUBSET_SPS, // Subset Sequence Parameter Set - "
               "subset_seq_parameter_set_rbsp");
  EXPECT_STREQ(NalTypeName(0x13), "19 = NAL_UT_AUXILIARY, // Auxiliary coded picture");
}

TEST(NalTypeName_Types, UnnamedTypesAreUnknown) {
  for (int type : {16, 17, 18, 21, 22, 25, 30, 31})
    EXPECT_STREQ(NalTypeName(static_cast<uint8_t>(type)), "Unknown.") << type;
  EXPECT_STREQ(NalTypeName(0x70), "Unknown.");
  EXPECT_STREQ(NalTypeName(0x12), "Unknown.");
  for (int type = 0; type < 16; ++type)
    EXPECT_STRNE(NalTypeName(static_cast<uint8_t>(type)), "Unknown.") << type;
}

}  // namespace
}  // namespace lumo2
