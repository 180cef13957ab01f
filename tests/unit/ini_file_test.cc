/*
 * Tests the INI reader and the mapping of its keys onto DecoderConfig through real temporary
 * files. Each case writes bytes with TempFile, reads them with IniFile::FromPath and converts them
 * with DecoderConfigFrom. It then compares the nine fields, in record order, with kDefaults plus
 * the listed changes. Further tests look at the raw key/value store, a file that cannot be opened,
 * very long lines and repeated GetDecoderConfig calls.
 */
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder_interface/decoder_config.h"
#include "decoder_interface/ini_file.h"

namespace decoders_base {
namespace {

class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/ql_ini_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The descriptor is closed before any read, so the reader sees every byte. The path stays on
    // disk until the destructor unlinks it.
    close(fd);
    path_ = name;
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// FromPath has read the file before TempFile's destructor unlinks it on return.
DecoderConfig ConfigOf(const std::string& bytes) {
  TempFile file(bytes);
  return DecoderConfigFrom(IniFile::FromPath(file.path()));
}

// Flattens the record into the order of kDefaults and Field, so a whole record compares in one
// EXPECT_EQ and a mismatch prints every field.
std::vector<int32_t> Fields(const DecoderConfig& c) {
  return {c.init_type,   c.save_stream, c.save_nalu,           c.dec_threads,       c.force_decoder,
          c.auto_select, c.rpc_process, c.max_decoders_nvidia, c.max_decoders_intel};
}

// Defaults: init_type 1, dec_threads 1, every other field 0.
const std::vector<int32_t> kDefaults = {1, 0, 0, 1, 0, 0, 0, 0, 0};

struct ConfigCase {
  const char* name;
  std::string file;
  std::vector<int32_t> expected;  // the nine fields in record order
};

// Starts from kDefaults and overwrites fields by Field index. For example, With({{kInit, 5}})
// gives {5, 0, 0, 1, 0, 0, 0, 0, 0}.
std::vector<int32_t> With(std::initializer_list<std::pair<int, int32_t>> changes) {
  std::vector<int32_t> fields = kDefaults;
  for (const auto& [index, value] : changes)
    fields[static_cast<size_t>(index)] = value;
  return fields;
}

// Indices into the vector from Fields; the order must match Fields and kDefaults.
enum Field { kInit, kSaveStream, kSaveNalu, kThreads, kForce, kAuto, kRpc, kNvidia, kIntel };

// init_type keeps 1 to 5 and dec_threads keeps 0 to 23; save_stream keeps 1 but not 2. Any other
// value falls back to the default. A line splits at its first '=', so a tab before it stays in the
// key. A '#' only comments out a line as its first byte. A byte order mark joins the first key.
// Byte 0x1A ends the file, even mid-line. A lone CR stays in the value, which still reads as 5.
// Values saturate at the int32 limits, and a line with an empty key or a blank value is skipped.
const ConfigCase kConfigCases[] = {
    {"EmptyFile", "", kDefaults},
    {"InitTypeZero", "init_type=0\n", kDefaults},
    {"InitTypeSix", "init_type=6\n", kDefaults},
    {"InitTypeNegative", "init_type=-3\n", kDefaults},
    {"InitTypeFive", "init_type=5\n", With({{kInit, 5}})},
    {"ThreadsZero", "dec_threads=0\n", With({{kThreads, 0}})},
    {"ThreadsTwentyThree", "dec_threads=23\n", With({{kThreads, 23}})},
    {"ThreadsTwentyFour", "dec_threads=24\n", kDefaults},
    {"ThreadsNegative", "dec_threads=-1\n", kDefaults},
    {"SaveStreamTwo", "save_stream=2\n", kDefaults},
    {"SaveStreamBlanks", "save_stream = 1\n", With({{kSaveStream, 1}})},
    {"SaveStreamTrailingText", "save_stream=1 # on\n", With({{kSaveStream, 1}})},
    {"SaveNalu", "save_nalu=1\n", With({{kSaveNalu, 1}})},
    {"KeyTrimmedAndLowered", "Max_Decoders_Intel = 2\n", With({{kIntel, 2}})},
    {"LaterDuplicateWins", "force_decoder=1\nauto_select=1\nforce_decoder=3\n",
     With({{kForce, 3}, {kAuto, 1}})},
    {"SkippedLinesDoNotStopReading",
     "=5\nforce_decoder=\nforce_decoder=   \n   =7\nrpc_process=2\n", With({{kRpc, 2}})},
    {"EqualsInValue", "auto_select=1=2\n", With({{kAuto, 1}})},
    {"TabBeforeEqualsStaysInKey", "force_decoder\t=3\n", kDefaults},
    {"TabAfterEqualsIsAtolWhiteSpace", "force_decoder=\t3\n", With({{kForce, 3}})},
    {"CommentOnlyAtFirstByte", "#force_decoder=3\n", kDefaults},
    {"CrLfLikeLf", "init_type=4\r\ndec_threads=8\r\nforce_decoder=2\r\n",
     With({{kInit, 4}, {kThreads, 8}, {kForce, 2}})},
    {"SubEndsFile",
     "init_type=4\n\x1A"
     "dec_threads=8\n",
     With({{kInit, 4}})},
    {"SubInsideLineEndsFile",
     "init_type=4\x1A"
     "2\ndec_threads=8\n",
     With({{kInit, 4}})},
    {"LastLineWithoutLf", "max_decoders_nvidia=7", With({{kNvidia, 7}})},
    {"ByteOrderMarkSpoilsFirstKey", "\xEF\xBB\xBFinit_type=3\ndec_threads=2\n",
     With({{kThreads, 2}})},
    {"SectionLineIgnored", "[decoder]\nforce_decoder=1\n", With({{kForce, 1}})},
    {"TextWithoutDigits", "force_decoder=two\n", kDefaults},
    {"SignsAndLeadingBlanks", "force_decoder=+17\nauto_select=-4\n",
     With({{kForce, 17}, {kAuto, -4}})},
    {"OverflowSaturatesHigh", "max_decoders_intel=99999999999999999999\n",
     With({{kIntel, 2147483647}})},
    {"OverflowSaturatesLow", "max_decoders_intel=-99999999999\n",
     With({{kIntel, -2147483647 - 1}})},
    {"Int32Limits", "force_decoder=2147483647\nauto_select=-2147483648\n",
     With({{kForce, 2147483647}, {kAuto, -2147483647 - 1}})},
    {"LoneCrStaysInValue", "force_decoder=5\rauto_select=1\n", With({{kForce, 5}})},
    {"CrBeforeLfOnly", "dec_threads=3\r\r\n", With({{kThreads, 3}})},
    {"AllNineKeys",
     "init_type=2\nsave_stream=1\nsave_nalu=1\ndec_threads=0\nforce_decoder=3\n"
     "auto_select=1\nrpc_process=1\nmax_decoders_nvidia=4\nmax_decoders_intel=-1\n",
     {2, 1, 1, 0, 3, 1, 1, 4, -1}},
};

class IniConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(IniConfigTest, FieldsFollowGrammarAndRanges) {
  EXPECT_EQ(Fields(ConfigOf(GetParam().file)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lines,
                         IniConfigTest,
                         ::testing::ValuesIn(kConfigCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// A path that cannot be opened gives an empty store rather than an error, so every field keeps its
// default.
TEST(IniFile_Missing, EveryFieldTakesItsDefault) {
  const IniFile ini = IniFile::FromPath("/nonexistent/dir/QelLumo2.ini");
  EXPECT_TRUE(ini.values().empty());
  EXPECT_EQ(Fields(DecoderConfigFrom(ini)), kDefaults);
}

// The stored map shows that keys are lower-cased and trimmed of spaces but not tabs. Values are
// trimmed but keep their case and any further '='. A byte order mark mid-file stays in its key. A
// '#' after a leading blank is part of the key.
TEST(IniFile_Store, KeysAsStoredAndLookupRules) {
  TempFile file(
      " #note=1\n"
      "Key With Blanks = a value = more \n"
      "tabbed\t=x\n"
      "\xEF\xBB\xBF"
      "bom=1\n"
      "UPPER=Value\n");
  const IniFile ini = IniFile::FromPath(file.path());
  const std::map<std::string, std::string> expected = {
      {"#note", "1"},
      {"key with blanks", "a value = more"},
      {"tabbed\t", "x"},
      {"\xEF\xBB\xBF"
       "bom",
       "1"},
      {"upper", "Value"},
  };
  EXPECT_EQ(ini.values(), expected);
  EXPECT_EQ(ini.Value("UPPER"), "Value");  // capitals find the lower-cased key
  EXPECT_EQ(ini.Value(" upper "), "");     // the key is not trimmed
  // An absent key, the empty one included, gives empty text. 'bom' misses because the stored key
  // begins with the mark's bytes.
  EXPECT_EQ(ini.Value(""), "");
  EXPECT_EQ(ini.Value("bom"), "");
}

// A 100000-byte value is read whole, and the line after it is still parsed as its own key.
TEST(IniFile_Store, VeryLongLinesAreRead) {
  const std::string long_value(100000, '7');
  TempFile file("x=" + long_value + "\nforce_decoder=2\n");
  const IniFile ini = IniFile::FromPath(file.path());
  EXPECT_EQ(ini.Value("x"), long_value);
  EXPECT_EQ(DecoderConfigFrom(ini).force_decoder, 2);
}

// IniValue takes a C string; both a null pointer and an empty key give empty text.
TEST(IniValue_LibraryStore, NullAndEmptyKeysGiveEmptyText) {
  EXPECT_EQ(IniValue(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(IniValue(""), "");
}

// No file is written here, so only agreement between two calls is checked, not particular values.
TEST(GetDecoderConfig_Cache, SameRecordOnEveryCall) {
  EXPECT_EQ(Fields(GetDecoderConfig()), Fields(GetDecoderConfig()));
}

}  // namespace
}  // namespace decoders_base
