// The device file image, its limits and the number lookup.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>

#include "dio/dio_config.h"
#include "dio_cfg_writer.h"
#include "dio_test_dir.h"

namespace dio {
namespace {

using dio_test::TestDir;
using dio_test::WriteDioCfg;

// Gives each test its own directory, so every load reads a DIO.cfg built from that test's
// description and never a file left by another test.
class DioConfigTest : public ::testing::Test {
 protected:
  // Writes the description as DIO.cfg and loads it into g_dio. The cases expect the record count
  // on success (3 for three records) and -1 when the file cannot be used.
  int32_t Load(const std::string& description) {
    WriteDioCfg(dir_ / "DIO.cfg", description);
    return LoadDioConfig(dir_ / "DIO.cfg");
  }
  TestDir dir_;
};

// The writer places every field by the format's offsets; the image must
// read each of them back in the same field.
TEST_F(DioConfigTest, Load_EveryFieldLandsInItsPlace) {
  // Worked counts: "inputs 5-40" makes 36 table entries, so InTotal is 36 and InLUT[35] is 40.
  // "outputs 7-14" makes 8 entries, ending with OutLUT[7] = 14.
  ASSERT_EQ(3, Load(R"(
    in_base 5
    out_base 7
    inputs 5-40
    outputs 7-14
    com port=12 modules=2 in=5 out=7 ssstate=3
    record kind=9 in=100 in_count=1
    ip addr=192.168.1.10 tag=TAG-OF-IP in=23 out=11
    input 0 3 name=door norm=1 seta=-4 setb=77 state=22 counter=5
    output 0 1 name=lamp state=22 value=1
    input 2 35 name=last
    output 2 7 name=relay8
  )"));
  EXPECT_EQ(5, g_dio.InBase);
  EXPECT_EQ(7, g_dio.OutBase);
  EXPECT_EQ(36, g_dio.InTotal);
  EXPECT_EQ(8, g_dio.OutTotal);
  EXPECT_EQ(40, g_dio.InLUT[35]);
  EXPECT_EQ(14, g_dio.OutLUT[7]);
  const DioDevice& com = g_dio.Devices[0];
  EXPECT_EQ(DIO_KIND_COM, com.Kind);
  EXPECT_EQ(12, com.ComPort);
  EXPECT_EQ(2, com.Modules);
  // With modules=2 the COM record is expected to own 18 inputs and 4 outputs; the network record
  // further down owns 6 and 4.
  EXPECT_EQ(18, com.InCount);
  EXPECT_EQ(4, com.OutCount);
  EXPECT_EQ(5, com.InFirst);
  EXPECT_EQ(7, com.OutFirst);
  EXPECT_EQ(COM_OPEN, com.ssState);
  EXPECT_STREQ("door", com.InName[3]);
  EXPECT_EQ(1, com.InNorm[3]);
  EXPECT_EQ(-4, com.InSetA[3]);
  EXPECT_EQ(77, com.InSetB[3]);
  EXPECT_EQ(DIO_VALID, com.InState[3]);
  EXPECT_EQ(5, com.InCounter[3]);
  EXPECT_STREQ("lamp", com.OutName[1]);
  EXPECT_EQ(DIO_VALID, com.OutState[1]);
  EXPECT_EQ(1, com.OutValue[1]);
  // The generic record keeps the kind number written for it, here 9.
  EXPECT_EQ(9, g_dio.Devices[1].Kind);
  const DioDevice& ip = g_dio.Devices[2];
  EXPECT_EQ(DIO_KIND_IP, ip.Kind);
  // The dotted address is packed with its first octet highest: 192 becomes 0xC0 in the top byte
  // and 10 becomes 0x0A in the bottom one.
  EXPECT_EQ(0xC0A8010Au, ip.IpAddr);
  // All 12 bytes of the tag are compared, so the 9 characters must be followed by three zero bytes
  // rather than leftovers.
  EXPECT_EQ(0, std::memcmp("TAG-OF-IP\0\0\0", ip.IpTag, 12));
  EXPECT_EQ(6, ip.InCount);
  EXPECT_EQ(4, ip.OutCount);
  EXPECT_STREQ("last", ip.InName[35]);
  EXPECT_STREQ("relay8", ip.OutName[7]);
}

TEST_F(DioConfigTest, Load_MissingOrReadOnlyFileGivesMinusOneAndZeros) {
  // Filling the image with 0x5A first makes any byte that a failed load leaves untouched show up
  // as non-zero.
  std::memset(&g_dio, 0x5A, sizeof(g_dio));
  EXPECT_EQ(-1, LoadDioConfig(dir_ / "absent.cfg"));
  EXPECT_EQ(0, g_dio.DevCount);
  // Devices[15].InNorm[35] is the image's last byte, so this checks that the clearing reaches the
  // end.
  EXPECT_EQ(0, g_dio.Devices[15].InNorm[35]);

  WriteDioCfg(dir_ / "DIO.cfg", "com port=1 modules=1 in=1 out=1");
  // The owner and group may read the file but not write it. The load still refuses it with -1 and
  // leaves even record 0, which the file describes, zeroed.
  std::filesystem::permissions(
      dir_ / "DIO.cfg", std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  EXPECT_EQ(-1, LoadDioConfig(dir_ / "DIO.cfg"));
  EXPECT_EQ(0, g_dio.Devices[0].Kind);
  // Never created by the load either.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "absent.cfg"));
}

TEST_F(DioConfigTest, Load_ShortFilesLeaveTheRestZero) {
  // A zero-length file loads as zero records.
  EXPECT_EQ(0, Load("size 0"));
  // Header only: counts and tables from the file, records all zero.
  EXPECT_EQ(2, Load("inputs 1-3\n com port=1 modules=1 in=1 out=1\n com port=2 modules=1 in=10 "
                    "out=3\n size 2836"));
  // Even with only the header present, the table gives InTotal 3 (entries 1..3) while every record
  // stays zero.
  EXPECT_EQ(3, g_dio.InTotal);
  EXPECT_EQ(0, g_dio.Devices[0].Kind);
  EXPECT_EQ(0, g_dio.Devices[0].InCount);
  // -7 is a sentinel: a lookup that finds nothing must not write the caller's local number.
  int32_t local = -7;
  // Number 1 is in the table, but every record has InCount 0, so no record covers it and the
  // result is -1.
  EXPECT_EQ(-1, FindInput(1, &local));
  EXPECT_EQ(-7, local);
}

// Record 15's last input norm is the image's last byte. The 4096 bytes of 0xFF appended after it
// must not reach the image, so it reads 7, not 0xFF.
TEST_F(DioConfigTest, Load_BytesPastTheImageAreNotRead) {
  WriteDioCfg(dir_ / "DIO.cfg", "inputs 1\n com port=1 modules=1 in=1 out=1\n input 15 35 norm=7");
  {
    std::ofstream extra(dir_ / "DIO.cfg", std::ios::binary | std::ios::app);
    extra << std::string(4096, '\xFF');
  }
  EXPECT_EQ(1, LoadDioConfig(dir_ / "DIO.cfg"));
  EXPECT_EQ(7, g_dio.Devices[15].InNorm[35]);  // the image's last byte
}

// One WithinLimits case: a description and whether the loaded image is expected to pass.
struct LimitCase {
  const char* name;
  const char* description;
  bool within;
};

class DioLimitsTest : public DioConfigTest, public ::testing::WithParamInterface<LimitCase> {};

// The load's result is ignored because some descriptions set header counts such as dev_count 17
// directly; only WithinLimits is judged.
TEST_P(DioLimitsTest, WithinLimits_RefusesWhatWouldOverrunATable) {
  Load(GetParam().description);
  EXPECT_EQ(GetParam().within, WithinLimits(g_dio));
}

// Bounds the cases pin down: DevCount 0 to 16, InTotal 0 to 576, OutTotal 0 to 128, at most 36
// inputs and 8 outputs per record, 1 to 4 modules for a COM record below DevCount, and at most
// eight network records, ip and off together.
const LimitCase kLimitCases[] = {
    {"Empty", "", true},
    {"SixteenDevices",
     "record kind=5\n record kind=5\n record kind=5\n record kind=5\n record kind=5\n"
     "record kind=5\n record kind=5\n record kind=5\n com port=1 modules=1\n com port=2 modules=1\n"
     "com port=3 modules=1\n com port=4 modules=1\n ip addr=1.1.1.1\n ip addr=1.1.1.2\n"
     "off addr=1.1.1.3\n ip addr=1.1.1.4",
     true},
    {"SeventeenDevices", "dev_count 17", false},
    {"NegativeDevCount", "dev_count -1", false},
    {"FullTables", "in_total 576\n out_total 128", true},
    {"InTotalAbove576", "in_total 577", false},
    {"OutTotalAbove128", "out_total 129", false},
    {"NegativeInTotal", "in_total -1", false},
    {"NegativeOutTotal", "out_total -5", false},
    {"FourModules", "com port=1 modules=4 in=1 out=1", true},
    {"NoModules", "com port=1 modules=0 in=1 out=1", false},
    {"FiveModules", "com port=1 modules=5 in=1 out=1 in_count=36 out_count=8", false},
    {"InCount37", "com port=1 modules=4 in=1 out=1 in_count=37", false},
    {"OutCount9", "com port=1 modules=4 in=1 out=1 out_count=9", false},
    // The lookup scans records that are not in use too.
    {"InCount37BeyondDevCount", "dev_count 0\n record kind=0 in_count=37", false},
    {"IpWithoutModules", "ip addr=10.0.0.1 in=1 out=1", true},
    {"UnknownKindWithoutModules", "record kind=7 in=1 out=1", true},
    {"EightNetworkRecords",
     "ip addr=1.1.1.1\n ip addr=1.1.1.2\n off addr=1.1.1.3\n ip addr=1.1.1.4\n"
     "ip addr=1.1.1.5\n ip addr=1.1.1.6\n ip addr=1.1.1.7\n off addr=1.1.1.8",
     true},
    {"NineNetworkRecords",
     "ip addr=1.1.1.1\n ip addr=1.1.1.2\n off addr=1.1.1.3\n ip addr=1.1.1.4\n"
     "ip addr=1.1.1.5\n ip addr=1.1.1.6\n ip addr=1.1.1.7\n off addr=1.1.1.8\n ip addr=1.1.1.9",
     false},
    // A COM record from DevCount on is never polled as one.
    {"BadModulesBeyondDevCount",
     "dev_count 0\n com port=1 modules=9 in=1 out=1 in_count=0 "
     "out_count=0",
     true},
};

// Names each instantiation after the case's name field, which holds only letters and digits, as
// gtest names require.
INSTANTIATE_TEST_SUITE_P(Cases, DioLimitsTest, ::testing::ValuesIn(kLimitCases), [](const auto& c) {
  return std::string(c.param.name);
});

// One lookup case. A record of -1 means no match is expected; local is then compared with the
// untouched sentinel, not with the case's value.
struct FindCase {
  const char* name;
  const char* description;
  bool output;
  int32_t number;
  int32_t record;  // -1: unknown
  int32_t local;
};

class DioFindTest : public DioConfigTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(DioFindTest, Find_MapsGlobalNumbersToRecords) {
  const FindCase& c = GetParam();
  Load(c.description);
  // -99 marks local as unwritten; on a miss it must still read -99.
  int32_t local = -99;
  const int32_t record = c.output ? FindOutput(c.number, &local) : FindInput(c.number, &local);
  EXPECT_EQ(c.record, record);
  EXPECT_EQ(c.record < 0 ? -99 : c.local, local);
}

// The input table holds 1..18, 20 and 25. The COM record covers 1..18, and the network record,
// starting at 19 with 6 inputs, covers 19..24. So 20 is its local 1, 19 is missing from the table
// and 25 lies past its range.
constexpr const char* kTwoDevices =
    "in_base 1\n inputs 1-18 20 25\n out_base 1\n outputs 1-6\n"
    "com port=1 modules=2 in=1 out=1\n ip addr=10.0.0.1 in=19 out=5";

// Traces: input 18 is record 0, local 17 (18 - 1). Output 6 is in the network record whose outputs
// start at 5, so local 1. In the overlap case, 7 lies in both records and goes to record 0, local
// 2 (7 - 5), since the first match wins. At INT_MAX the range check must still match although
// first plus count exceeds int32.
const FindCase kFindCases[] = {
    {"FirstInput", kTwoDevices, false, 1, 0, 0},
    {"LastComInput", kTwoDevices, false, 18, 0, 17},
    {"IpInput", kTwoDevices, false, 20, 1, 1},
    {"NotInTable", kTwoDevices, false, 19, -1, 0},
    {"InTableButNotCovered", kTwoDevices, false, 25, -1, 0},
    {"BelowBase", kTwoDevices, false, 0, -1, 0},
    {"AboveLastEntry", kTwoDevices, false, 26, -1, 0},
    {"FirstOutput", kTwoDevices, true, 1, 0, 0},
    {"IpRelay", kTwoDevices, true, 6, 1, 1},
    {"OutputBeyondTable", kTwoDevices, true, 7, -1, 0},
    {"EmptyTable", "com port=1 modules=1 in=1 out=1", false, 1, -1, 0},
    // Out of order: the last entry in use counts as the largest.
    {"InTableAboveLastEntry", "inputs 1 9 5\n com port=1 modules=1 in=1 out=1", false, 9, -1, 0},
    {"LastEntryOfUnorderedTable", "inputs 1 9 5\n com port=1 modules=1 in=1 out=1", false, 5, 0, 4},
    {"BaseNotInTable", "in_base 3\n inputs 4 5\n com port=1 modules=1 in=1 out=1", false, 3, -1, 0},
    {"OverlapGoesToLowerRecord",
     "inputs 1-20\n com port=1 modules=1 in=5 out=1\n com port=2 modules=2 in=1 out=1", false, 7, 0,
     2},
    {"RecordBeyondDevCount", "inputs 1-9\n dev_count 0\n com port=1 modules=1 in=1 out=1", false, 4,
     0, 3},
    {"ZeroCountNeverMatches", "inputs 1-9\n record kind=2 in=1 in_count=0", false, 1, -1, 0},
    {"HighestFirstNumber", "inputs 2147483647\n com port=1 modules=1 in=2147483647 out=1", false,
     INT_MAX, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, DioFindTest, ::testing::ValuesIn(kFindCases), [](const auto& c) {
  return std::string(c.param.name);
});

// DottedAddress writes the most significant byte first, so 0x0A000001 reads 10.0.0.1.
TEST(DioAddressTest, DottedAddress_FirstOctetFromTheTopBits) {
  EXPECT_EQ("0.0.0.0", DottedAddress(0));
  EXPECT_EQ("255.255.255.255", DottedAddress(0xFFFFFFFFu));
  EXPECT_EQ("192.168.1.10", DottedAddress(0xC0A8010Au));
  EXPECT_EQ("10.0.0.1", DottedAddress(0x0A000001u));
}

}  // namespace
}  // namespace dio
