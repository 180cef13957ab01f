// A VA display on a DRM render node: what a GPU video runtime on Linux needs
// to reach the device. Opening one is best effort; on machines without a
// render node there is none and callers go on without it.
#ifndef PLATFORM_VA_DISPLAY_H_
#define PLATFORM_VA_DISPLAY_H_

#include <memory>
#include <string>

namespace platform {

class VaDisplay {
 public:
  // Opens the first render node ("renderD128" to "renderD191" in
  // `directory`) that gives an initialised VA display, an Intel one first.
  // Null when there is none. libva's messages are switched off.
  static std::unique_ptr<VaDisplay> OpenRenderNode(const std::string& directory = "/dev/dri");

  // Terminates the display and closes the node.
  ~VaDisplay();
  VaDisplay(const VaDisplay&) = delete;
  VaDisplay& operator=(const VaDisplay&) = delete;

  // The VADisplay, to be handed to the video runtime.
  void* handle() const { return display_; }

 private:
  VaDisplay(int fd, void* display) : fd_(fd), display_(display) {}
  int fd_;
  void* display_;
};

}  // namespace platform

#endif  // PLATFORM_VA_DISPLAY_H_
