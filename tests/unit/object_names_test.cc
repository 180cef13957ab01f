// Names of the shared kernel objects and the client registry layout.
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder_interface/process_directory.h"
#include "oop/client_registry.h"
#include "oop/object_names.h"
#include "platform/process.h"

namespace {

using rpc::ObjectNameParts;

// The hashes are pinned as numbers; the empty string gives 0. These values reappear inside the
// worked names below.
TEST(NameHash_Bytes, CrcStartedAtTheLength) {
  struct Case {
    std::string text;
    uint32_t hash;
  };
  for (const Case& c : std::vector<Case>{{"abc", 929234843u}, {"pewpew", 1234779210u}, {"", 0u}})
    EXPECT_EQ(rpc::NameHash(c.text), c.hash) << c.text;
}

TEST(ObjectNames_UserAbcNoDirectory, WorkedExamples) {
  // User 'abc', empty directory, no start time. The second hash, 1234779210, is NameHash("pewpew")
  // from above, and 'pewpew' also takes the directory's place in the text.
  const ObjectNameParts parts = rpc::MakeObjectNameParts("abc", "", nullptr);
  EXPECT_EQ(rpc::MutexName(parts), "lumo2_mut_929234843_1234779210_pewpew");
  EXPECT_EQ(rpc::ServerBlockName(parts), "lumo2_server_sm_929234843_1234779210_pewpew");
  EXPECT_EQ(rpc::ClientRegistryName(parts), "lumo2_control_sm_929234843_1234779210_pewpew");
  EXPECT_EQ(rpc::EndpointName(parts), "lumo2_rpc_929234843_1234779210");
  // Thread and serial numbers print in full decimal, here at the 64-bit and 32-bit maximums, so
  // these names have no fixed length.
  EXPECT_EQ(rpc::ThreadControlName(18446744073709551615u, parts),
            "lum2_shshm_control_929234843_1234779210_pewpew_x_18446744073709551615");
  EXPECT_EQ(rpc::ThreadDataName(7, 4294967295u, parts),
            "lum2_shshm_data_929234843_1234779210_pewpew_x_7_4294967295");
  // '/App/' becomes '_App_' and 'host.exe' becomes 'host_exe'. The file name comes before the
  // directory.
  EXPECT_EQ(rpc::ClientBlockName(parts, 1709618828009u, "/App/", "host.exe"),
            "lumo2_client_sm_929234843_1234779210_1709618828009_host_exe__App_");
}

TEST(ObjectNames_ChannelBase, TwoUnderscoresBeforeTheFileName) {
  const platform::LocalTime start{2024, 3, 5, 6, 7, 8, 9};
  const ObjectNameParts parts = rpc::MakeObjectNameParts("abc", "/App/", &start);
  // The stamp is day, month, year, an underscore, then hour, minute, second and the last field in
  // three digits.
  EXPECT_EQ(parts.process_start_stamp, "05032024_060708009");
  const std::string base = rpc::ChannelBaseName(parts, 4242, "/App/", "host.exe", 0);
  // The stamp, an underscore, '_App_', another underscore, then 'host_exe': the directory's own
  // underscores double up at both ends.
  EXPECT_EQ(base, "4242_05032024_060708009__App__host_exe_0");
  EXPECT_EQ(rpc::ChannelControlName(base), base + "_control");
  EXPECT_EQ(rpc::ChannelDataName(base, 12), base + "_data_12");
  // Without a start time the stamp is empty and its underscores meet.
  const ObjectNameParts unknown = rpc::MakeObjectNameParts("abc", "/App/", nullptr);
  // Between 7 and 3 only the four separators are left.
  EXPECT_EQ(rpc::ChannelBaseName(unknown, 7, "", "", 3), "7____3");
}

TEST(ObjectNames_Directory, SanitisedInNamesHashedUnchanged) {
  const std::string dir = "/my app/v1.2/\xC3\xA9t\xE9:x/";
  const ObjectNameParts parts = rpc::MakeObjectNameParts("", dir, nullptr);
  EXPECT_EQ(parts.user_name_hash, 0u);
  EXPECT_EQ(parts.directory_hash, rpc::NameHash(dir));
  // Each blank, dot, colon, slash and non-ASCII byte becomes one underscore in names. The hash is
  // taken over the raw bytes, and the empty user hashes to 0.
  EXPECT_EQ(parts.sanitized_directory, "_my_app_v1_2___t__x_");
  EXPECT_EQ(rpc::MutexName(parts),
            "lumo2_mut_0_" + std::to_string(rpc::NameHash(dir)) + "__my_app_v1_2___t__x_");
}

// Both directories share their first 300 characters. The cut names still differ because the
// directory hash comes before the cut text.
TEST(ObjectNames_LongDirectory, CutNamesEndAt259AndStayDistinct) {
  const std::string common = "/" + std::string(300, 'd');
  const ObjectNameParts a = rpc::MakeObjectNameParts("abc", common + "/a/", nullptr);
  const ObjectNameParts b = rpc::MakeObjectNameParts("abc", common + "/b/", nullptr);
  // The three builders share one signature, so one loop checks each of them.
  for (const auto& build : {rpc::MutexName, rpc::ServerBlockName, rpc::ClientRegistryName}) {
    EXPECT_EQ(build(a).size(), rpc::kMaxCutName);
    EXPECT_NE(build(a), build(b));
  }
  // Thread data and client block names are cut the same way; channel names, checked next, are not.
  EXPECT_EQ(rpc::ThreadDataName(1, 1, a).size(), rpc::kMaxCutName);
  EXPECT_EQ(rpc::ClientBlockName(a, 1, common, "h").size(), rpc::kMaxCutName);
  // Channel names are not cut.
  EXPECT_GT(rpc::ChannelBaseName(a, 1, common, "h", 0).size(), rpc::kMaxCutName);
}

// As in the front library, the names are built at load before the static
// objects of the program are constructed; they must survive them.
__attribute__((constructor(250))) void BuildNamesEarly() {
  // Priority 250 runs this before the program's default-priority static constructors, so
  // ProcessNameParts reads parts that were already built.
  rpc::InitObjectNames();
}

// Rebuilds each part from the running process: the effective user's name, the image path up to and
// including its last '/', and a stamp of eight digits, an underscore and nine digits.
TEST(ObjectNames_Process, PartsOfTheRunningProcessBuiltAtLoad) {
  const ObjectNameParts& parts = rpc::ProcessNameParts();
  const passwd* user = getpwuid(geteuid());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(parts.user_name_hash, rpc::NameHash(user->pw_name));
  const std::string image = platform::ProcessImagePath(platform::CurrentProcessId());
  const std::string dir = image.substr(0, image.rfind('/') + 1);
  EXPECT_EQ(parts.directory_hash, rpc::NameHash(dir));
  EXPECT_EQ(parts.sanitized_directory, rpc::Sanitized(dir));
  EXPECT_TRUE(std::regex_match(parts.process_start_stamp, std::regex("[0-9]{8}_[0-9]{9}")))
      << parts.process_start_stamp;
  const std::string base = rpc::ChannelBaseName(5);
  // The expected path is rebuilt as the directory, '/' and the file name. Their boundary therefore
  // sanitizes to two underscores, as in the channel example above.
  EXPECT_EQ(base, std::to_string(getpid()) + "_" + parts.process_start_stamp + "_" +
                      rpc::Sanitized(image.substr(0, dir.size()) + "/" + image.substr(dir.size())) +
                      "_5");
}

// Reads the count as raw bytes at kClientCountOffset; memcpy avoids an unaligned read and keeps
// host byte order.
uint32_t Count(const std::vector<uint8_t>& block) {
  uint32_t count;
  std::memcpy(&count, block.data() + rpc::kClientCountOffset, 4);
  return count;
}

// Fills all kMaxClients entries. The next append reports kFull and leaves every byte as it was,
// checked against a copy.
TEST(ClientRegistry_Append, The257thIsRefusedAndChangesNothing) {
  std::vector<uint8_t> block(rpc::kClientRegistrySize, 0);
  for (uint32_t i = 0; i < rpc::kMaxClients; ++i)
    ASSERT_EQ(rpc::AppendClient(block.data(), block.size(), "client" + std::to_string(i)),
              rpc::RegisterResult::kRegistered);
  EXPECT_EQ(Count(block), 256u);
  std::string name;
  // Index 255, the last entry, reads back the name written for it.
  ASSERT_TRUE(rpc::RegisteredClientName(block.data(), block.size(), 255, &name));
  EXPECT_EQ(name, "client255");
  const std::vector<uint8_t> before = block;
  EXPECT_EQ(rpc::AppendClient(block.data(), block.size(), "late"), rpc::RegisterResult::kFull);
  EXPECT_EQ(block, before);
}

TEST(ClientRegistry_Untrusted, CountsNamesAndSizesAreChecked) {
  std::vector<uint8_t> block(rpc::kClientRegistrySize, 0);
  // A count far beyond the entries.
  const uint32_t huge = 0xFFFFFFF0u;
  // A count of 0xFFFFFFF0 makes the table look full. Append refuses it, and the count reads back
  // clamped to kMaxClients.
  std::memcpy(block.data() + rpc::kClientCountOffset, &huge, 4);
  EXPECT_EQ(rpc::AppendClient(block.data(), block.size(), "x"), rpc::RegisterResult::kFull);
  EXPECT_EQ(rpc::RegisteredClientCount(block.data(), block.size()), rpc::kMaxClients);
  // An entry without a terminator.
  std::memset(block.data() + rpc::kClientEntriesOffset, 'a', rpc::kClientEntrySize);
  std::string name;
  // An entry of 'a' up to its last byte has no terminator, so its name is refused. An index equal
  // to kMaxClients lies outside the table.
  EXPECT_FALSE(rpc::RegisteredClientName(block.data(), block.size(), 0, &name));
  EXPECT_FALSE(rpc::RegisteredClientName(block.data(), block.size(), rpc::kMaxClients, &name));
  // A block smaller than the layout.
  EXPECT_EQ(rpc::AppendClient(block.data(), block.size() - 1, "x"), rpc::RegisterResult::kBadBlock);
  EXPECT_EQ(rpc::RegisteredClientCount(block.data(), block.size() - 1), 0u);
  // A name that cannot hold its terminator in an entry.
  std::vector<uint8_t> empty(rpc::kClientRegistrySize, 0);
  // 259 characters fit with their terminator and 260 do not, so an entry holds names of at most
  // 259 bytes.
  EXPECT_EQ(rpc::AppendClient(empty.data(), empty.size(), std::string(260, 'n')),
            rpc::RegisterResult::kNameTooLong);
  EXPECT_EQ(rpc::AppendClient(empty.data(), empty.size(), std::string(259, 'n')),
            rpc::RegisterResult::kRegistered);
}

}  // namespace
