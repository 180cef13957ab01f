/*
 * Checks the diagnostic dumps: WriteDumpsUnder appends each raw block to streams/<name>.stream
 * under a host directory when save_stream is set, creating missing directories, and appends a NAL
 * unit listing to logs/<name>.nal_units.txt when save_nalu is set, but only if logs already
 * exists. Null data or a zero size writes nothing, and paths that cannot be written are passed
 * over without error so that later calls still work. Listings are compared with NalUnitListing
 * output after MaskTimes removes the timestamps. WriteDumps uses the running executable's
 * directory as host.
 */
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder_interface/decoder_config.h"
#include "front/diagnostics/dump_files.h"
#include "front/diagnostics/nal_unit_listing.h"

namespace lumo2 {
namespace {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp fills in the X characters of this array, and the result becomes the scratch path.
    char name[] = "/tmp/ql_dumps_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~ScratchDir() { fs::remove_all(path_); }
  // As the host directory is given: with a trailing "/".
  std::string dir() const { return path_.string() + "/"; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MaskTimes(const std::string& text) {
  // Matches a bracketed stamp of the form [dd.dd.dddd dd:dd:dd.ddd]; replacing it with [T] lets
  // listings written at different moments compare equal.
  static const std::regex stamp(R"(\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3}\])");
  return std::regex_replace(text, stamp, "[T]");
}

decoders_base::DecoderConfig Switches(int32_t save_stream, int32_t save_nalu) {
  // Value-initialised so that every other setting is zero.
  decoders_base::DecoderConfig config{};
  config.save_stream = save_stream;
  config.save_nalu = save_nalu;
  return config;
}

constexpr char kName[] = "09.05.03_4242_host_0100_00000001";

const std::vector<uint8_t> kBlockA = {0x00, 0x00, 0x00, 0x01, 0x67, 0xAA, 0xBB, 0x00, 0x00,
                                      0x01, 0x68, 0xCC, 0x00, 0x00, 0x01, 0x65, 0xDD, 0xEE};
const std::vector<uint8_t> kBlockB = {0x00, 0x00, 0x01, 0x41, 0x9A, 0x00, 0x00, 0x01, 0x41, 0x9B};

uint32_t SizeOf(const std::vector<uint8_t>& block) {
  return static_cast<uint32_t>(block.size());
}

std::string Text(const std::vector<uint8_t>& block) {
  return std::string(block.begin(), block.end());
}

TEST(StreamDump_MissingDirectory, CreatedWithParentsAndBlocksAppended) {
  ScratchDir scratch;
  const std::string host = scratch.dir() + "a/b/";
  WriteDumpsUnder(host, Switches(1, 0), kName, kBlockA.data(), SizeOf(kBlockA));
  WriteDumpsUnder(host, Switches(1, 0), kName, kBlockB.data(), SizeOf(kBlockB));
  // The second call appends after the first, and no logs directory appears because save_nalu is 0.
  EXPECT_EQ(ReadAll(host + "streams/" + kName + ".stream"), Text(kBlockA) + Text(kBlockB));
  EXPECT_FALSE(fs::exists(host + "logs"));
}

TEST(StreamDump_ExistingFile, AppendedNeverTruncated) {
  ScratchDir scratch;
  fs::create_directory(scratch.path() / "streams");
  // This existing content must survive the append.
  std::ofstream(scratch.path() / "streams" / (std::string(kName) + ".stream")) << "old";
  AppendStreamDump(scratch.dir(), kName, kBlockB.data(), SizeOf(kBlockB));
  EXPECT_EQ(ReadAll(scratch.path() / "streams" / (std::string(kName) + ".stream")),
            "old" + Text(kBlockB));
}

TEST(NalListing_LogsDirectoryPresent, OneListingPerBlockAppended) {
  ScratchDir scratch;
  fs::create_directory(scratch.path() / "logs");
  WriteDumpsUnder(scratch.dir(), Switches(0, 1), kName, kBlockA.data(), SizeOf(kBlockA));
  WriteDumpsUnder(scratch.dir(), Switches(0, 1), kName, kBlockB.data(), SizeOf(kBlockB));

  // Any time serves here, since MaskTimes removes it from both sides.
  const ListingTime when{1, 1, 2026, 0, 0, 0, 0};
  const std::string expected = NalUnitListing(kBlockA.data(), SizeOf(kBlockA), when) +
                               NalUnitListing(kBlockB.data(), SizeOf(kBlockB), when);
  const std::string written =
      ReadAll(scratch.path() / "logs" / (std::string(kName) + ".nal_units.txt"));
  EXPECT_EQ(MaskTimes(written), MaskTimes(expected));
  EXPECT_FALSE(fs::exists(scratch.path() / "streams"));
}

TEST(NalListing_NoLogsDirectory, NothingCreated) {
  ScratchDir scratch;
  // Both switches are on, but logs does not exist.
  WriteDumpsUnder(scratch.dir(), Switches(1, 1), kName, kBlockA.data(), SizeOf(kBlockA));
  EXPECT_FALSE(fs::exists(scratch.path() / "logs"));
  // The stream dump is written all the same.
  EXPECT_EQ(ReadAll(scratch.path() / "streams" / (std::string(kName) + ".stream")), Text(kBlockA));
}

TEST(Dumps_TinyBlock, WholeInStreamNothingInListing) {
  ScratchDir scratch;
  fs::create_directory(scratch.path() / "logs");
  const std::vector<uint8_t> tiny = {0x00, 0x00, 0x01, 0x65};
  // Each call passes a longer prefix of tiny, so the stream receives 1 + 2 + 3 + 4 = 10 bytes: 00,
  // then 00 00, then 00 00 01, then 00 00 01 65.
  for (uint32_t size = 1; size <= 4; ++size)
    WriteDumpsUnder(scratch.dir(), Switches(1, 1), kName, tiny.data(), size);
  EXPECT_EQ(ReadAll(scratch.path() / "streams" / (std::string(kName) + ".stream")),
            Text({0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x65}));
  // Read back, the listing holds nothing for any of the prefixes.
  EXPECT_EQ(ReadAll(scratch.path() / "logs" / (std::string(kName) + ".nal_units.txt")), "");
}

struct GateCase {
  const char* name;
  int32_t save_stream;
  int32_t save_nalu;
  bool null_data;
  uint32_t size;
  bool stream_written;
  bool listing_written;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const GateCase& c, std::ostream* os) {
  *os << c.name;
}

class Dumps_Switches : public testing::TestWithParam<GateCase> {};

TEST_P(Dumps_Switches, WrittenOnlyWhenOnAndGivenBytes) {
  const GateCase& c = GetParam();
  ScratchDir scratch;
  fs::create_directory(scratch.path() / "logs");
  WriteDumpsUnder(scratch.dir(), Switches(c.save_stream, c.save_nalu), kName,
                  c.null_data ? nullptr : kBlockA.data(), c.size);
  EXPECT_EQ(fs::exists(scratch.path() / "streams" / (std::string(kName) + ".stream")),
            c.stream_written);
  EXPECT_EQ(fs::exists(scratch.path() / "logs" / (std::string(kName) + ".nal_units.txt")),
            c.listing_written);
}

// Null data or a zero size writes neither file, even with both switches on.
INSTANTIATE_TEST_SUITE_P(Cases,
                         Dumps_Switches,
                         testing::Values(GateCase{"BothOff", 0, 0, false, 18, false, false},
                                         GateCase{"StreamOnly", 1, 0, false, 18, true, false},
                                         GateCase{"ListingOnly", 0, 1, false, 18, false, true},
                                         GateCase{"Both", 1, 1, false, 18, true, true},
                                         GateCase{"NullData", 1, 1, true, 18, false, false},
                                         GateCase{"ZeroSize", 1, 1, false, 0, false, false}),
                         [](const testing::TestParamInfo<GateCase>& p) { return p.param.name; });

TEST(Dumps_Unwritable, SilentAndLaterCallsWork) {
  ScratchDir scratch;
  // A plain file where the streams directory should be, and a logs entry
  // that is not a directory: neither dump can be written.
  std::ofstream(scratch.path() / "streams") << "x";
  std::ofstream(scratch.path() / "logs") << "y";
  WriteDumpsUnder(scratch.dir(), Switches(1, 1), kName, kBlockA.data(), SizeOf(kBlockA));
  // Neither obstacle is overwritten or removed.
  EXPECT_EQ(ReadAll(scratch.path() / "streams"), "x");
  EXPECT_EQ(ReadAll(scratch.path() / "logs"), "y");

  // A host directory below a plain file cannot be created either.
  WriteDumpsUnder(scratch.dir() + "streams/sub/", Switches(1, 1), kName, kBlockA.data(),
                  SizeOf(kBlockA));
  EXPECT_EQ(ReadAll(scratch.path() / "streams"), "x");

  // Once the obstacle is gone the next call writes.
  fs::remove(scratch.path() / "streams");
  WriteDumpsUnder(scratch.dir(), Switches(1, 0), kName, kBlockB.data(), SizeOf(kBlockB));
  EXPECT_EQ(ReadAll(scratch.path() / "streams" / (std::string(kName) + ".stream")), Text(kBlockB));
}

TEST(Dumps_ProductionDirectory, StreamDumpBesideTheExecutable) {
  // The host executable here is this test program.
  const fs::path host = fs::read_symlink("/proc/self/exe").parent_path();
  // The process id and a stack address keep this name apart from other runs that share the
  // executable's directory.
  const std::string name = "dump_test_" + std::to_string(getpid()) + "_" +
                           std::to_string(reinterpret_cast<uintptr_t>(&host));
  const fs::path file = host / "streams" / (name + ".stream");
  // WriteDumps takes no host directory, so the file is expected under the executable's own
  // directory.
  WriteDumps(Switches(1, 0), name.c_str(), kBlockB.data(), SizeOf(kBlockB));
  EXPECT_EQ(ReadAll(file), Text(kBlockB));
  std::error_code ignored;
  fs::remove(file, ignored);
  fs::remove(host / "streams", ignored);  // only when no one else left a file there
}

}  // namespace
}  // namespace lumo2
