// The name of the user the process runs as (the user-name service).
#ifndef PLATFORM_USER_NAME_H_
#define PLATFORM_USER_NAME_H_

#include <string>

namespace platform {

// Login name of the effective user, or empty text when it has none.
std::string UserName();

}  // namespace platform

#endif  // PLATFORM_USER_NAME_H_
