// A host of the server link for the tests: copied into a directory of its
// own beside a fake server, it makes, checks and drops its link one command
// line at a time. argv[1]: the divisor of every pause and time-out.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "front/rpc/server_link.h"
#include "oop/object_names.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
  if (argc > 1)
    platform::Clock::SetDivisorForTesting(static_cast<uint32_t>(std::atoi(argv[1])));
  rpc::InitObjectNames();
  std::unique_ptr<rpc::ServerLink> link;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::ostringstream out;
    if (command == "connect") {
      int hidden = 0;
      in >> hidden;
      link = std::make_unique<rpc::ServerLink>(hidden != 0);
      out << "connected " << link->connected() << " " << link->client_name();
    } else if (command == "ensure") {
      out << "ensure " << (link && link->EnsureServer());
    } else if (command == "launch") {
      out << "launch " << rpc::ServerLink::LaunchServer(true);
    } else if (command == "leak") {
      // Descriptors a careless host leaves open across exec.
      int pipe_fds[2];
      const int null_fd = open("/dev/null", O_RDONLY);
      const int piped = pipe(pipe_fds);
      out << "leaked " << null_fd << " " << (piped == 0 ? pipe_fds[0] : -1);
    } else if (command == "drop") {
      link.reset();
      out << "dropped";
    } else if (command == "quit") {
      return 0;
    } else {
      out << "unknown";
    }
    std::cout << out.str() << std::endl;
  }
  return 0;
}
