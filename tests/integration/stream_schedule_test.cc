// Stream mode as hosts feed it: blocks of whatever size a socket read gives,
// several SetBytes before a GetFrame, lent blocks reused as soon as the
// contract allows, new streams, and streams that change their picture size
// or format. A host program feeds each schedule through the front library,
// in process and out of process, and every picture it gets must equal a
// plain libavcodec decode of the same files.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oop_support.h"
#include "qellumo2/decoder_api.h"
#include "support/reference_decode.h"

namespace ql_test {
namespace {

using reference::Format;

const std::string kVideo = std::string(QL_TEST_DATA_DIR) + "/video/";

// Each stream is a list of fixture files played one after the other. The
// last file of a stream pushes the others out: stream mode holds the last
// pictures back until more input comes, so only the last file's pictures
// may be missing, and only at its end.
struct ScheduleCase {
  const char* name;
  int32_t type;
  int32_t format;  // 0: automatic
  // How the host feeds the streams (see schedule_host.cc): copy_input,
  // block sizes, first block of each stream, SetBytes calls a turn, GetFrame
  // calls a turn.
  const char* schedule;
  std::vector<std::vector<const char*>> streams;
  // Frame mode: one access unit a block (no sizes given), every picture
  // given out in decoding order, none held back.
  bool frame_mode = false;
};

const char kBframes[] = "main_bframes_320x240_16f.h264";
const char kBaseline[] = "baseline_320x240_10f.h264";
const char kMono[] = "mono_320x240_8f.h264";
const char kSmall[] = "size_176x144_4f.h264";
const char kInterlaced[] = "interlaced_tff_352x288_8f.h264";
const char kMpeg4Bframes[] = "mpeg4_bframes_320x240_16f.m4v";
const char kMpeg4Simple[] = "mpeg4_simple_320x240_10f.m4v";

const ScheduleCase kCases[] = {
    {"TinyBlocksAmongOthers",
     DEC_TYPE_H264,
     OUT_FORMAT_YUY2,
     "sizes=1,1,2,3,1,700,2,3,1500",
     {{kBframes, kBaseline, kBframes}}},
    {"ShortFirstBlock",
     DEC_TYPE_H264,
     OUT_FORMAT_YUY2,
     "sizes=4096 first=5",
     {{kBframes, kBframes}, {"high_8x8dct_320x240_10f.h264", kBframes}}},
    {"FirstBlockEndsInsideTheParameterSets",
     DEC_TYPE_H264,
     OUT_FORMAT_YUY2,
     "copy=1 sizes=3000 first=9",
     {{kBframes, kBframes}}},
    {"TwoLentBlocksBeforeEachTurn",
     DEC_TYPE_H264,
     OUT_FORMAT_YUY2,
     "sizes=3000 group=2",
     {{kBframes, kBframes}}},
    {"ThreeTinyLentBlocksBeforeEachTurn",
     DEC_TYPE_H264,
     OUT_FORMAT_YUY2,
     "sizes=2,1,3,900 group=3",
     {{kBframes, kBframes}}},
    {"OneGetFramePerLentBlock",
     DEC_TYPE_H264,
     OUT_FORMAT_YUY2,
     "sizes=3,1021 frames=1",
     {{kBframes, kBframes, kBframes}}},
    {"NewStreamFollowedBySetBytes",
     DEC_TYPE_H264,
     OUT_FORMAT_YUY2,
     "sizes=2500 group=2",
     {{kBframes, kBframes}, {kSmall, kBframes}, {kInterlaced, kBframes}}},
    {"SizeChangesInsideAStream",
     DEC_TYPE_H264,
     0,
     "sizes=4096",
     {{kBframes, kSmall, kInterlaced, "crop_1366x768_3f.h264", kBaseline, kBframes}}},
    {"ColourAndMonochromeInOneStream",
     DEC_TYPE_H264,
     OUT_FORMAT_RGB24,
     "sizes=4096",
     {{kBframes, kMono, "high_8x8dct_320x240_10f.h264", kMono, kBframes}}},
    {"ColourAndMonochromeAutomaticFormat",
     DEC_TYPE_H264,
     0,
     "copy=1 sizes=1,3,3000 group=2",
     {{kBframes, kMono, kBframes, kBframes}}},
    {"FrameModeSizeAndFormatChanges",
     DEC_TYPE_H264,
     OUT_FORMAT_RGB24,
     "",
     {{kBframes, kSmall, kMono, kInterlaced, kBframes}},
     true},
    {"Mpeg4TinyBlocks",
     DEC_TYPE_MPEG4,
     OUT_FORMAT_YUY2,
     "copy=1 sizes=1,2,3,1,900 group=2",
     {{kMpeg4Bframes, kMpeg4Simple}}},
    {"Mpeg4ShortFirstBlockTwoLentBlocks",
     DEC_TYPE_MPEG4,
     OUT_FORMAT_RGB24,
     "sizes=2000 first=5 group=2",
     {{kMpeg4Bframes, kMpeg4Simple}, {kMpeg4Simple, kMpeg4Simple}}},
};

bool IsH264(const std::string& name) {
  return name.size() > 5 && name.compare(name.size() - 5, 5, ".h264") == 0;
}

// The pictures of one stream as a plain libavcodec decode gives them, in
// display order, each marked with the file it comes from. Monochrome files
// lose the chroma that libavcodec gives their pictures.
struct StreamReference {
  std::vector<reference::Picture> pictures;  // display order
  std::vector<size_t> file_of;               // per picture, its file's index
  std::vector<size_t> decoding_order;        // indexes into `pictures`
  std::vector<size_t> unit_sizes;            // of the access units
};

const StreamReference& ReferenceOf(const std::vector<const char*>& files) {
  static std::map<std::vector<const char*>, StreamReference> cache;
  auto it = cache.find(files);
  if (it != cache.end())
    return it->second;
  const bool h264 = IsH264(files.front());
  std::vector<uint8_t> bytes;
  std::vector<size_t> first_unit;  // per file, the index of its first access unit
  size_t units = 0;
  for (const char* file : files) {
    const std::vector<uint8_t> part = reference::ReadFile(kVideo + file);
    bytes.insert(bytes.end(), part.begin(), part.end());
    first_unit.push_back(units);
    units += reference::Decode(part, h264, false).access_units.size();
  }
  reference::Stream stream = reference::Decode(bytes, h264, false);
  EXPECT_EQ(stream.access_units.size(), units) << "the files do not join as they stand";
  StreamReference ref;
  for (reference::Picture& p : stream.display_order) {
    size_t f = files.size() - 1;
    while (f > 0 && static_cast<size_t>(p.decode_index) < first_unit[f])
      --f;
    if (std::string(files[f]).find("mono") != std::string::npos) {
      p.chroma_w = p.chroma_h = 0;
      p.cb.clear();
      p.cr.clear();
    }
    ref.pictures.push_back(std::move(p));
    ref.file_of.push_back(f);
    ref.decoding_order.push_back(ref.decoding_order.size());
  }
  std::stable_sort(ref.decoding_order.begin(), ref.decoding_order.end(), [&](size_t a, size_t b) {
    return ref.pictures[a].decode_index < ref.pictures[b].decode_index;
  });
  for (const std::vector<uint8_t>& unit : stream.access_units)
    ref.unit_sizes.push_back(unit.size());
  return cache.emplace(files, std::move(ref)).first->second;
}

int32_t FrameFormatOf(const reference::Picture& p) {
  if (p.chroma_w == 0)
    return FRAME_FORMAT_GRAY;
  if (p.chroma_h < p.height)
    return FRAME_FORMAT_YUV420;
  return p.chroma_w < p.width ? FRAME_FORMAT_YUV422 : FRAME_FORMAT_YUV444;
}

struct Got {
  int32_t stream, width, height, frame_format, output_format;
  std::vector<uint8_t> bytes;
};

std::vector<Got> ReadPictures(const fs::path& path) {
  const std::string all = ReadAll(path);
  std::vector<Got> pictures;
  for (size_t pos = 0; pos + 24 <= all.size();) {
    int32_t head[6];
    std::memcpy(head, all.data() + pos, sizeof(head));
    pos += sizeof(head);
    const size_t size = static_cast<uint32_t>(head[5]);
    if (size > all.size() - pos)
      break;
    pictures.push_back({head[0], head[1], head[2], head[3], head[4],
                        std::vector<uint8_t>(all.begin() + pos, all.begin() + pos + size)});
    pos += size;
  }
  return pictures;
}

// The pictures of stream `s` against the reference decode of its files.
void ExpectStream(const ScheduleCase& c, size_t s, const std::vector<const Got*>& got) {
  const StreamReference& ref = ReferenceOf(c.streams[s]);
  std::vector<size_t> order = ref.decoding_order;
  size_t required = order.size();
  if (!c.frame_mode) {
    for (size_t i = 0; i < order.size(); ++i)
      order[i] = i;
    required =
        static_cast<size_t>(std::count_if(ref.file_of.begin(), ref.file_of.end(),
                                          [&](size_t f) { return f + 1 < c.streams[s].size(); }));
  }
  EXPECT_GE(got.size(), required) << "stream " << s << ": pictures lost";
  EXPECT_LE(got.size(), order.size()) << "stream " << s;
  for (size_t i = 0; i < got.size() && i < order.size(); ++i) {
    const reference::Picture& picture = ref.pictures[order[i]];
    const Got& g = *got[i];
    SCOPED_TRACE("stream " + std::to_string(s) + " picture " + std::to_string(i));
    ASSERT_EQ(g.width, picture.width);
    ASSERT_EQ(g.height, picture.height);
    ASSERT_EQ(g.frame_format, FrameFormatOf(picture));
    const int32_t format = c.format != 0                         ? c.format
                           : g.frame_format == FRAME_FORMAT_GRAY ? OUT_FORMAT_GRAY
                                                                 : OUT_FORMAT_YUY2;
    ASSERT_EQ(g.output_format, format);
    const reference::Expected e = reference::Convert(picture, static_cast<Format>(format), 0);
    ASSERT_TRUE(e.valid);
    ASSERT_EQ(g.bytes.size(), e.bytes.size());
    const int tolerance = format == OUT_FORMAT_RGB24 || format == OUT_FORMAT_BGR24 ? 1 : 0;
    size_t bad = 0, first_bad = 0;
    for (size_t b = 0; b < e.bytes.size(); ++b) {
      if (std::abs(int(g.bytes[b]) - int(e.bytes[b])) > tolerance && bad++ == 0)
        first_bad = b;
    }
    ASSERT_EQ(bad, 0u) << "first difference at byte " << first_bad;
  }
}

struct HostRun {
  ScheduleCase schedule;
  int threads;
  bool out_of_process;
};

void PrintTo(const HostRun& run, std::ostream* os) {
  *os << run.schedule.name << ", " << run.threads << " threads, "
      << (run.out_of_process ? "out of process" : "in process");
}

std::string RunName(const ::testing::TestParamInfo<HostRun>& info) {
  return std::string(info.param.schedule.name) + "_threads" + std::to_string(info.param.threads) +
         (info.param.out_of_process ? "_server" : "_local");
}

std::vector<HostRun> AllRuns() {
  std::vector<HostRun> runs;
  for (const ScheduleCase& c : kCases) {
    for (int threads : {1, 8}) {
      for (bool oop : {false, true})
        runs.push_back({c, threads, oop});
    }
  }
  return runs;
}

class StreamSchedule : public ::testing::TestWithParam<HostRun> {};

TEST_P(StreamSchedule, EveryPictureMatchesTheReference) {
  const HostRun& run = GetParam();
  const ScheduleCase& c = run.schedule;
  HostScenario scenario("schedule_host", QL_SCHEDULE_HOST);
  if (run.out_of_process) {
    AddOutOfProcess(scenario);
  } else {
    scenario.AddFront();
    scenario.Add(QL_REAL_DEFAULT_LIB);
  }
  EndServersOnExit end_servers(scenario.dir());
  const fs::path out = scenario.dir().parent_path() / "pictures";
  std::vector<std::string> args = {"out=" + out.string(), "type=" + std::to_string(c.type),
                                   "format=" + std::to_string(c.format),
                                   "threads=" + std::to_string(run.threads)};
  std::istringstream schedule(c.schedule);
  for (std::string word; schedule >> word;)
    args.push_back(word);
  if (c.frame_mode) {
    std::string sizes;
    for (const std::vector<const char*>& files : c.streams) {
      for (size_t size : ReferenceOf(files).unit_sizes)
        sizes += (sizes.empty() ? "" : ",") + std::to_string(size);
    }
    args.push_back("sizes=" + sizes);
    args.push_back("mode=1");
  }
  for (const std::vector<const char*>& files : c.streams) {
    std::string stream = "stream=";
    for (const char* file : files)
      stream += (stream.size() > 7 ? "+" : "") + kVideo + file;
    args.push_back(stream);
  }
  const HostScenario::Result result = scenario.Run(args);
  ASSERT_EQ(result.exit_code, 0);
  // Every call answered DEC_OK or DEC_ERR_NOT_ENOUGH_DATA, but for a
  // GetFrame refused once on a change of size or format.
  std::string codes;
  for (const std::string& line : result.lines)
    codes += line + "\n";
  ASSERT_FALSE(result.lines.empty());
  EXPECT_EQ(result.lines.size(), 1u) << codes;
  EXPECT_EQ(result.lines.back().rfind("pictures ", 0), 0u) << codes;

  const std::vector<Got> pictures = ReadPictures(out);
  std::vector<std::vector<const Got*>> by_stream(c.streams.size());
  for (const Got& g : pictures) {
    ASSERT_GE(g.stream, 0);
    ASSERT_LT(static_cast<size_t>(g.stream), c.streams.size());
    by_stream[static_cast<size_t>(g.stream)].push_back(&g);
  }
  for (size_t s = 0; s < c.streams.size(); ++s)
    ExpectStream(c, s, by_stream[s]);
  if (run.out_of_process)
    ExpectCleanEnd(scenario.dir());
}

INSTANTIATE_TEST_SUITE_P(Hosts, StreamSchedule, ::testing::ValuesIn(AllRuns()), RunName);

const bool kPrepared = [] {
  PrepareOutOfProcessTests();
  return true;
}();

}  // namespace
}  // namespace ql_test
