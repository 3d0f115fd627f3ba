// The core's side of image security: before LoadImage the core asks the installed
// EFI_SECURITY2_ARCH_PROTOCOL about the file (its device path and bytes), before ConnectController
// about the device path alone; the boot manager lists deferred images through
// EFI_DEFERRED_IMAGE_LOAD_PROTOCOL. Boards use these as steps of their timeline; every request and
// its answer is recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/boot/board.h"
#include "platform/services/image_security_check.h"
#include "support/uefi/base.h"

namespace emu {

class Core;

enum class ImageRequestKind { kLoad, kConnect };

struct ImageRequest {
  Phase phase = Phase::DriverEntry;
  ImageRequestKind kind = ImageRequestKind::kLoad;
  std::string label;          // what the board calls the image or device
  std::string origin;         // where the board says it comes from
  std::vector<uint8_t> path;  // the device path as passed
  size_t fileSize = 0;
  bool bootPolicy = false;
  bool securityInstalled = false;  // false: no security protocol, the core admits without asking
  EFI_STATUS status = EFI_SUCCESS;
};

struct DeferredImageInfo {
  std::vector<uint8_t> path;  // as GetImageInfo handed it out
  bool bootOption = false;
  bool imageNull = true;
  uint64_t imageSize = 0;
};

struct DeferredListing {
  Phase phase = Phase::DriverEntry;
  bool protocolInstalled = false;
  std::vector<DeferredImageInfo> images;
  EFI_STATUS endStatus = EFI_SUCCESS;  // what GetImageInfo answered past the last image
};

struct ImageRequestLog {
  std::vector<ImageRequest> requests;
  std::vector<DeferredListing> listings;
  // Told of every request once it has been answered (a board notes what the request left behind).
  std::vector<std::function<void(const ImageRequest&)>> observers;
  void Add(const ImageRequest& request) {
    requests.push_back(request);
    for (const auto& observer : observers) observer(requests.back());
  }
  void Clear() {
    requests.clear();
    listings.clear();
  }
};

// GetImageInfo from index 0 until it fails, as the boot manager lists deferred images.
DeferredListing ListDeferredImages(Core& core);

// Timeline steps that make the request and record it with the phase they run in.
PlatformStep LoadImageStep(std::shared_ptr<ImageRequestLog> log, Phase phase, std::string label, std::string origin,
                           std::vector<uint8_t> path, std::vector<uint8_t> file, bool bootPolicy = false);
PlatformStep ConnectStep(std::shared_ptr<ImageRequestLog> log, Phase phase, std::string label, std::string origin,
                         std::vector<uint8_t> path);
// Lists the deferred images, then loads each of them again from its device path (the boot
// manager's use of the list once the end of DXE has passed), with `file` as the bytes. The
// listing and the loads are recorded.
PlatformStep ReloadDeferredImagesStep(std::shared_ptr<ImageRequestLog> log, Phase phase, std::vector<uint8_t> file);
// The same with the bytes found by device path (the file on the device the path names).
PlatformStep ReloadDeferredImagesStep(std::shared_ptr<ImageRequestLog> log, Phase phase,
                                      std::function<std::vector<uint8_t>(const std::vector<uint8_t>& path)> fileAt);

// Registered with the core: ConnectController asks the security protocol first, as a real core
// does, and the request is recorded (label and origin empty, phase the one being run).
void RouteConnectsThroughSecurity(Platform& platform, std::shared_ptr<ImageRequestLog> log);

const char* ImageRequestKindName(ImageRequestKind kind);

}  // namespace emu
