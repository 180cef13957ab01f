/*
 * Checks FormatDumpName, which builds a dump name in a fixed-size buffer from a time of day, a
 * process number, a host name, a type and a serial. It also checks SettleType, which picks the
 * decoder type used for a requested type under a DecoderConfig. The SettleType checks form one
 * parameterised table, and each row's name becomes the test name.
 */
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "front/decoder_handle.h"

namespace lumo2 {
namespace {

// The time fields take two digits and the two numbers after the host take four and eight. Larger
// values such as 3001 and 123456789 print whole, and an empty host leaves two underscores
// together.
TEST(DumpName_Format, FieldsPaddedAsGiven) {
  char name[kDumpNameSize];
  FormatDumpName(9, 5, 3, 4242, "host.exe", 100, 1, name);
  EXPECT_STREQ(name, "09.05.03_4242_host.exe_0100_00000001");
  FormatDumpName(23, 59, 59, 7, "", 3001, 123456789, name);
  EXPECT_STREQ(name, "23.59.59_7__3001_123456789");
}

TEST(DumpName_LongHostName, ShortenedKeepingTypeAndSerial) {
  char name[kDumpNameSize];
  // Prefilling with 'x' means the length check below only passes if the formatter itself ends the
  // text at the buffer's last byte.
  std::memset(name, 'x', sizeof(name));
  const std::string host(300, 'h');
  FormatDumpName(1, 2, 3, 4000000000u, host, 202, 42, name);
  const std::string text(name);
  EXPECT_EQ(text.size(), kDumpNameSize - 1);
  // rfind at position 0 tests for a prefix. The time and the full 4000000000 stay and the host is
  // cut, so the 14-character type and serial tail still fits.
  EXPECT_EQ(text.rfind("01.02.03_4000000000_hhh", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 14), "_0202_00000042");
}

struct SettleCase {
  const char* name;
  int32_t requested;
  decoders_base::DecoderConfig config;
  int32_t settled;
};

void PrintTo(const SettleCase& c, std::ostream* os) {
  *os << c.name;
}

// init_type, save_stream, save_nalu, dec_threads, force_decoder, auto_select,
// rpc_process, max_decoders_nvidia, max_decoders_intel
constexpr decoders_base::DecoderConfig kDefaults{1, 0, 0, 1, 0, 0, 0, 0, 0};
constexpr decoders_base::DecoderConfig kForce1{1, 0, 0, 1, 1, 0, 0, 0, 0};
constexpr decoders_base::DecoderConfig kForce2{1, 0, 0, 1, 2, 0, 0, 0, 0};
// In the table, a forced type 2 or 3 is only taken when its limit field is nonzero (3 here, -1
// below). A zero limit falls back to DEC_TYPE_H264, and force value 9 does too even with both
// limits set.
constexpr decoders_base::DecoderConfig kForce2Nv{1, 0, 0, 1, 2, 0, 0, 3, 0};
constexpr decoders_base::DecoderConfig kForce3{1, 0, 0, 1, 3, 0, 0, 0, 0};
constexpr decoders_base::DecoderConfig kForce3Intel{1, 0, 0, 1, 3, 0, 0, 0, -1};
constexpr decoders_base::DecoderConfig kForce9{1, 0, 0, 1, 9, 0, 0, 1, 1};
constexpr decoders_base::DecoderConfig kAuto{1, 0, 0, 1, 1, 5, 0, 0, 0};

class SettleTypeTest : public testing::TestWithParam<SettleCase> {};

TEST_P(SettleTypeTest, GivesTheConfiguredType) {
  EXPECT_EQ(SettleType(GetParam().requested, GetParam().config), GetParam().settled);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    SettleTypeTest,
    testing::Values(SettleCase{"h264_default", DEC_TYPE_H264, kDefaults, DEC_TYPE_H264},
                    SettleCase{"intel_default", DEC_TYPE_INTEL, kDefaults, DEC_TYPE_H264},
                    SettleCase{"unknown_default", 12345, kDefaults, DEC_TYPE_H264},
                    SettleCase{"zero_default", 0, kDefaults, DEC_TYPE_H264},
                    SettleCase{"mpeg4_kept", DEC_TYPE_MPEG4, kForce1, DEC_TYPE_MPEG4},
                    SettleCase{"jpeg_kept", DEC_TYPE_JPEG, kAuto, DEC_TYPE_JPEG},
                    SettleCase{"force1", DEC_TYPE_H264, kForce1, DEC_TYPE_FFMPEG},
                    SettleCase{"force2_no_limit", DEC_TYPE_NVIDIA, kForce2, DEC_TYPE_H264},
                    SettleCase{"force2_limit", DEC_TYPE_H264, kForce2Nv, DEC_TYPE_NVIDIA},
                    SettleCase{"force3_no_limit", DEC_TYPE_INTEL, kForce3, DEC_TYPE_H264},
                    SettleCase{"force3_negative_limit", 1, kForce3Intel, DEC_TYPE_INTEL},
                    SettleCase{"force_other", DEC_TYPE_FFMPEG, kForce9, DEC_TYPE_H264},
                    SettleCase{"auto_wins_over_force", DEC_TYPE_H264, kAuto, kAutoSelect}),
    [](const testing::TestParamInfo<SettleCase>& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace lumo2
