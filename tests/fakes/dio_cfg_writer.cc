/*
 * Turns a line-based text description into the byte image of a DIO.cfg file and writes it out.
 * BuildDioCfg reads one statement at a time, parses its numbers, ranges or key=value pairs with
 * the helpers below, and stores them at fixed offsets in a zero-filled Image of kDioCfgSize bytes.
 * Fields that no statement touches stay zero. Statements take effect in the order given, so a
 * later write to a field replaces an earlier one. A parse error, or an offset outside the image,
 * throws; WriteDioCfg builds the whole image before it opens the output file.
 */
#include "dio_cfg_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace dio_test {

namespace {

// Offsets of the file format.
constexpr size_t kHeaderSize = 2836;
// The header and the records fill the image exactly: 2836 + 16 × 6192 = 101908, which is
// kDioCfgSize, so the sixteenth record ends at the image's last byte.
constexpr size_t kRecordSize = 6192;
constexpr size_t kDevCount = 0, kInBase = 4, kOutBase = 8, kInTotal = 12, kOutTotal = 16;
// The input table holds 576 four-byte numbers: 20 + 2304 = 2324, where the 128-entry output table
// starts. That table ends at 2324 + 512 = 2836, the header size.
constexpr size_t kInLut = 20, kOutLut = 2324;
// Offsets within one record. The point arrays are sized for 36 inputs and 8 outputs: input names
// run from 236 to 236 + 36 × 128 = 4844, where output names begin, and the last array ends at 6156
// + 36 = 6192.
constexpr size_t kKind = 0, kIpAddr = 4, kIpTag = 8, kComPort = 48, kInFirst = 52, kOutFirst = 56,
                 kModules = 64, kInCount = 68, kOutCount = 72, kSsState = 144, kInState = 148,
                 kOutState = 184, kInCounter = 192, kOutValue = 228, kInName = 236, kOutName = 4844,
                 kInSetA = 5868, kInSetB = 6012, kInNorm = 6156;
constexpr size_t kNameSize = 128;

class Image {
 public:
  Image() : bytes_(kDioCfgSize, 0) {}
  // Writes little-endian and keeps only the low 32 bits, so -1 becomes ff ff ff ff. at() throws
  // std::out_of_range for an offset past the image.
  void Put32(size_t offset, int64_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    for (int k = 0; k < 4; ++k)
      bytes_.at(offset + k) = static_cast<uint8_t>(v >> (8 * k));
  }
  void Put8(size_t offset, int64_t value) { bytes_.at(offset) = static_cast<uint8_t>(value); }
  // No terminating zero is added: text of exactly `size` bytes fills the field, and shorter text
  // leaves the rest of the field as it was, which is zero unless something wrote there earlier.
  void PutText(size_t offset, const std::string& text, size_t size) {
    if (text.size() > size)
      throw std::invalid_argument("text too long: " + text);
    std::memcpy(&bytes_.at(offset), text.data(), text.size());
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Base 0 lets stoll read 0x-prefixed hex and 0-prefixed octal as well as decimal. Trailing
// characters are refused here; a word with no digits, or an out-of-range value, makes stoll itself
// throw.
int64_t Number(const std::string& text) {
  size_t used = 0;
  const long long v = std::stoll(text, &used, 0);
  if (used != text.size())
    throw std::invalid_argument("not a number: " + text);
  return v;
}

uint32_t Address(const std::string& text) {
  std::istringstream in(text);
  uint32_t address = 0;
  std::string octet;
  int count = 0;
  while (std::getline(in, octet, '.')) {
    const int64_t v = Number(octet);
    if (v < 0 || v > 255)
      throw std::invalid_argument("bad address: " + text);
    address = (address << 8) | static_cast<uint32_t>(v);
    ++count;
  }
  if (count != 4)
    throw std::invalid_argument("bad address: " + text);
  return address;
}

std::vector<int64_t> Numbers(std::istringstream& words) {
  std::vector<int64_t> out;
  std::string word;
  while (words >> word) {
    // The search starts at index 1, so a leading minus stays a sign: -2 is one number, 3-5 expands
    // to 3 4 5, and 5-3 adds nothing.
    const size_t dash = word.find('-', 1);
    if (dash == std::string::npos) {
      out.push_back(Number(word));
      continue;
    }
    const int64_t lo = Number(word.substr(0, dash));
    const int64_t hi = Number(word.substr(dash + 1));
    for (int64_t v = lo; v <= hi; ++v)
      out.push_back(v);
  }
  return out;
}

std::map<std::string, std::string> Pairs(std::istringstream& words) {
  std::map<std::string, std::string> out;
  std::string word;
  while (words >> word) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos)
      throw std::invalid_argument("expected key=value: " + word);
    // A repeated key keeps its last value, and a value may itself contain '='. The map returns
    // keys in sorted order, not in input order.
    out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

}  // namespace

std::vector<uint8_t> BuildDioCfg(const std::string& description) {
  Image image;
  std::istringstream lines(description);
  std::string line;
  int records = 0;
  bool dev_count_set = false;
  int64_t dev_count = 0;
  size_t size = kDioCfgSize;
  while (std::getline(lines, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos)
      line.resize(hash);
    std::istringstream words(line);
    std::string what;
    if (!(words >> what))
      continue;
    if (what == "in_base" || what == "out_base" || what == "in_total" || what == "out_total" ||
        what == "dev_count" || what == "size") {
      std::string value;
      // If the value is missing, `value` stays empty and Number throws.
      words >> value;
      const int64_t v = Number(value);
      if (what == "in_base")
        image.Put32(kInBase, v);
      else if (what == "out_base")
        image.Put32(kOutBase, v);
      else if (what == "in_total")
        image.Put32(kInTotal, v);
      else if (what == "out_total")
        image.Put32(kOutTotal, v);
      else if (what == "dev_count")
        dev_count = v, dev_count_set = true;
      else
        size = static_cast<size_t>(v);
    } else if (what == "inputs" || what == "outputs") {
      const std::vector<int64_t> numbers = Numbers(words);
      const bool in = what == "inputs";
      if (numbers.size() > (in ? 576u : 128u))
        throw std::invalid_argument("too many numbers");
      for (size_t k = 0; k < numbers.size(); ++k)
        image.Put32((in ? kInLut : kOutLut) + 4 * k, numbers[k]);
      // The table's length replaces any in_total or out_total given before this line; only a total
      // statement placed after it overrides the length.
      image.Put32(in ? kInTotal : kOutTotal, static_cast<int64_t>(numbers.size()));
    } else if (what == "com" || what == "ip" || what == "off" || what == "record") {
      if (records >= 16)
        throw std::invalid_argument("more than 16 records");
      auto pairs = Pairs(words);
      const size_t base = kHeaderSize + kRecordSize * static_cast<size_t>(records++);
      int64_t kind = what == "com" ? 2 : what == "ip" ? 1 : 0;
      // pairs.at throws std::out_of_range when a record statement has no kind.
      if (what == "record")
        kind = Number(pairs.at("kind"));
      image.Put32(base + kKind, kind);
      const int64_t modules = pairs.count("modules") ? Number(pairs["modules"]) : 0;
      image.Put32(base + kModules, modules);
      // Counts default by kind: com with modules=3 gives 27 inputs and 6 outputs, any kind of 1 or
      // less gives 6 and 4, and other kinds give 0.
      image.Put32(base + kInCount, pairs.count("in_count") ? Number(pairs["in_count"])
                                   : kind == 2             ? 9 * modules
                                   : kind <= 1             ? 6
                                                           : 0);
      image.Put32(base + kOutCount, pairs.count("out_count") ? Number(pairs["out_count"])
                                    : kind == 2              ? 2 * modules
                                    : kind <= 1              ? 4
                                                             : 0);
      for (const auto& [key, value] : pairs) {
        if (key == "port")
          image.Put32(base + kComPort, Number(value));
        else if (key == "in")
          image.Put32(base + kInFirst, Number(value));
        else if (key == "out")
          image.Put32(base + kOutFirst, Number(value));
        else if (key == "addr")
          image.Put32(base + kIpAddr, Address(value));
        else if (key == "tag")
          image.PutText(base + kIpTag, value, 12);
        else if (key == "ssstate")
          image.Put32(base + kSsState, Number(value));
        else if (key != "kind" && key != "modules" && key != "in_count" && key != "out_count")
          throw std::invalid_argument("unknown record key: " + key);
      }
    } else if (what == "input" || what == "output") {
      std::string r, l;
      words >> r >> l;
      // R picks a record slot by position and is not checked against the records declared so far.
      const size_t base = kHeaderSize + kRecordSize * static_cast<size_t>(Number(r));
      const int64_t local = Number(l);
      const bool in = what == "input";
      // The limits of 36 inputs and 8 outputs match the sizes of the per-record point arrays.
      if (local < 0 || local >= (in ? 36 : 8))
        throw std::invalid_argument("bad local index: " + l);
      const size_t i = static_cast<size_t>(local);
      for (const auto& [key, value] : Pairs(words)) {
        if (key == "name")
          image.PutText(base + (in ? kInName : kOutName) + kNameSize * i, value, kNameSize);
        else if (key == "state")
          image.Put8(base + (in ? kInState : kOutState) + i, Number(value));
        else if (in && key == "norm")
          image.Put8(base + kInNorm + i, Number(value));
        else if (in && key == "seta")
          image.Put32(base + kInSetA + 4 * i, Number(value));
        else if (in && key == "setb")
          image.Put32(base + kInSetB + 4 * i, Number(value));
        else if (in && key == "counter")
          image.Put8(base + kInCounter + i, Number(value));
        else if (!in && key == "value")
          image.Put8(base + kOutValue + i, Number(value));
        else
          throw std::invalid_argument("unknown point key: " + key);
      }
    } else {
      throw std::invalid_argument("unknown statement: " + what);
    }
  }
  // Without a dev_count statement, the header counts the record statements seen, which is at most
  // 16.
  image.Put32(kDevCount, dev_count_set ? dev_count : records);
  std::vector<uint8_t> bytes = std::move(image.bytes());
  // size can only shorten the image: a value above kDioCfgSize, or a negative one converted to a
  // huge size_t, keeps all 101908 bytes.
  bytes.resize(std::min(size, bytes.size()));
  return bytes;
}

void WriteDioCfg(const std::string& path, const std::string& description) {
  // The image is built before the file is opened, so a description that throws leaves any existing
  // file at `path` untouched.
  const std::vector<uint8_t> bytes = BuildDioCfg(description);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream state reports both a file that could not be opened and a write that failed.
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

}  // namespace dio_test
