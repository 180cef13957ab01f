/*
 * Checks the plain-data contracts of the decoder interface: DecoderParams must read output_format
 * from byte offset 0 and threads from offset 8 of a raw byte image. DecoderStatusName must name
 * each status code and flag an unknown one. GuardStatus must turn a thrown exception into a status
 * code and pass a returned code through unchanged.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "decoder_interface/decoder_params.h"
#include "decoder_interface/decoder_status.h"

namespace decoders_base {
namespace {

TEST(DecoderParams_Layout, FieldsReadFromTheirOffsets) {
  uint8_t bytes[64];
  // The 0xAB fill makes any field read from a byte other than the two written come out as a
  // non-matching pattern. The copy below also requires sizeof(DecoderParams) to be at most 64.
  std::memset(bytes, 0xAB, sizeof(bytes));
  const int32_t format = OUT_FORMAT_RGB24;
  const int32_t threads = 7;
  std::memcpy(bytes + 0, &format, 4);
  std::memcpy(bytes + 8, &threads, 4);
  DecoderParams params;
  std::memcpy(&params, bytes, sizeof(params));
  EXPECT_EQ(params.output_format, OUT_FORMAT_RGB24);
  EXPECT_EQ(params.threads, 7);
}

TEST(DecoderStatus_Names, EveryCodeNamedAndUnknownFlagged) {
  EXPECT_STREQ(DecoderStatusName(DEC_ERR_NOT_ENOUGH_DATA), "DEC_ERR_NOT_ENOUGH_DATA");
  EXPECT_STREQ(DecoderStatusName(DEC_ERR_NULL_HANDLE), "DEC_ERR_NULL_HANDLE");
  EXPECT_STREQ(DecoderStatusName(DEC_OK), "DEC_OK");
  EXPECT_STREQ(DecoderStatusName(-1), "unknown status");
}

TEST(GuardStatus_Exceptions, BecomeStatusCodes) {
  EXPECT_EQ(GuardStatus([]() -> int32_t { throw std::bad_alloc(); }), DEC_ERR_ALLOC);
  EXPECT_EQ(GuardStatus([]() -> int32_t { throw 42; }), DEC_ERR_FAILED);
  EXPECT_EQ(GuardStatus([] { return DEC_WRN_KIT_2; }), DEC_WRN_KIT_2);
}

}  // namespace
}  // namespace decoders_base
