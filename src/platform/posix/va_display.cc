/*
 * Opens the first DRM render node under the given directory on which VA-API initialises, trying
 * nodes that pass the sysfs vendor check first. The returned VaDisplay owns both the descriptor
 * and the VA display and ends them in that order.
 */
#include "platform/va_display.h"

#include <fcntl.h>
#include <unistd.h>
#include <va/va.h>
#include <va/va_drm.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace platform {
namespace {

// Render node minors start at 128, so the nodes tried run from renderD128 to renderD191.
constexpr int kFirstRenderNode = 128;
constexpr int kRenderNodes = 64;

bool IsIntelNode(int minor) {
  char path[96];
  // The vendor is read from /sys for each minor rather than from the given directory, so a
  // different directory is still ordered by the system's devices.
  std::snprintf(path, sizeof(path), "/sys/class/drm/renderD%d/device/vendor", minor);
  FILE* file = std::fopen(path, "re");
  if (!file)
    return false;
  unsigned vendor = 0;
  const bool read = std::fscanf(file, "%x", &vendor) == 1;
  std::fclose(file);
  return read && vendor == 0x8086;
}

}  // namespace

std::unique_ptr<VaDisplay> VaDisplay::OpenRenderNode(const std::string& directory) {
  std::vector<int> order(kRenderNodes);
  std::iota(order.begin(), order.end(), kFirstRenderNode);
  // Intel nodes first, each group in minor order.
  std::stable_partition(order.begin(), order.end(), IsIntelNode);
  for (int minor : order) {
    const std::string path = directory + "/renderD" + std::to_string(minor);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
      continue;
    VADisplay display = vaGetDisplayDRM(fd);
    if (!display) {
      close(fd);
      continue;
    }
    // Null callbacks keep libva from logging messages for nodes that fail to initialise.
    vaSetErrorCallback(display, nullptr, nullptr);
    vaSetInfoCallback(display, nullptr, nullptr);
    int major = 0;
    int minor_version = 0;
    if (vaInitialize(display, &major, &minor_version) != VA_STATUS_SUCCESS) {
      // Even a display whose initialisation failed is released with vaTerminate before its
      // descriptor is closed.
      vaTerminate(display);
      close(fd);
      continue;
    }
    return std::unique_ptr<VaDisplay>(new VaDisplay(fd, display));
  }
  return nullptr;
}

VaDisplay::~VaDisplay() {
  // The display is ended before the descriptor it was made on is closed.
  vaTerminate(display_);
  close(fd_);
}

}  // namespace platform
