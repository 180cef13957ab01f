/*
 * Looks up the effective user's login name in the password database and returns "" when there is
 * none.
 */
#include "platform/user_name.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::string UserName() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_name)
    return std::string();
  return found->pw_name;
}

}  // namespace platform
