#include "platform/areas/image_security/image_loads.h"

#include <cstring>

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/services/device_admission_service.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/image_security_check.h"
#include "support/uefi/deferred_image_load.h"

namespace emu {

namespace {

constexpr const char* kCoreAgent = "core";

// The phase being run: the platform records a phase when it ends.
Phase CurrentPhase(const Platform& platform) {
  const size_t done = platform.Phases().size();
  return done < std::size(kAllPhases) ? kAllPhases[done] : Phase::VirtualAddressChange;
}

}  // namespace

const char* ImageRequestKindName(ImageRequestKind kind) { return kind == ImageRequestKind::kLoad ? "load" : "connect"; }

DeferredListing ListDeferredImages(Core& core) {
  DeferredListing listing;
  core.RunAs("boot manager", [&] {
    void* protocol = nullptr;
    if (EFI_ERROR(core.BootServices()->LocateProtocol(&published::EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID, nullptr,
                                                      &protocol)) ||
        protocol == nullptr)
      return;
    listing.protocolInstalled = true;
    auto* deferred = static_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL*>(protocol);
    for (UINTN index = 0;; ++index) {
      EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
      VOID* image = reinterpret_cast<VOID*>(1);
      UINTN size = ~UINTN{0};
      BOOLEAN bootOption = kFalse;
      const EFI_STATUS status = deferred->GetImageInfo(deferred, index, &path, &image, &size, &bootOption);
      if (EFI_ERROR(status)) {
        listing.endStatus = status;
        break;
      }
      DeferredImageInfo info;
      info.path = CopyCheckedDevicePath(path);
      info.bootOption = bootOption != 0;
      info.imageNull = image == nullptr;
      info.imageSize = size;
      listing.images.push_back(info);
    }
  });
  return listing;
}

PlatformStep LoadImageStep(std::shared_ptr<ImageRequestLog> log, Phase phase, std::string label, std::string origin,
                           std::vector<uint8_t> path, std::vector<uint8_t> file, bool bootPolicy) {
  return [=](Platform& platform) {
    ImageRequest request;
    request.phase = phase;
    request.kind = ImageRequestKind::kLoad;
    request.label = label;
    request.origin = origin;
    request.path = path;
    request.fileSize = file.size();
    request.bootPolicy = bootPolicy;
    request.status = CoreLoadImageCheck(platform.GetCore(), path, file, bootPolicy, &request.securityInstalled);
    log->Add(request);
  };
}

PlatformStep ConnectStep(std::shared_ptr<ImageRequestLog> log, Phase phase, std::string label, std::string origin,
                         std::vector<uint8_t> path) {
  return [=](Platform& platform) {
    ImageRequest request;
    request.phase = phase;
    request.kind = ImageRequestKind::kConnect;
    request.label = label;
    request.origin = origin;
    request.path = path;
    request.status = CoreConnectCheck(platform.GetCore(), path, &request.securityInstalled);
    log->Add(request);
  };
}

PlatformStep ReloadDeferredImagesStep(std::shared_ptr<ImageRequestLog> log, Phase phase, std::vector<uint8_t> file) {
  return ReloadDeferredImagesStep(log, phase, [file](const std::vector<uint8_t>&) { return file; });
}

PlatformStep ReloadDeferredImagesStep(std::shared_ptr<ImageRequestLog> log, Phase phase,
                                      std::function<std::vector<uint8_t>(const std::vector<uint8_t>& path)> fileAt) {
  return [=](Platform& platform) {
    Core& core = platform.GetCore();
    DeferredListing listing = ListDeferredImages(core);
    listing.phase = phase;
    log->listings.push_back(listing);
    for (const DeferredImageInfo& image : listing.images) {
      ImageRequest request;
      request.phase = phase;
      request.kind = ImageRequestKind::kLoad;
      request.label = "deferred image, loaded again";
      request.origin = "as listed";
      request.path = image.path;
      const std::vector<uint8_t> file = fileAt(image.path);
      request.fileSize = file.size();
      request.bootPolicy = image.bootOption;
      request.status = CoreLoadImageCheck(core, image.path, file, image.bootOption, &request.securityInstalled);
      log->Add(request);
    }
  };
}

void RouteConnectsThroughSecurity(Platform& platform, std::shared_ptr<ImageRequestLog> log) {
  Platform* p = &platform;
  platform.GetCore().SetConnectHook([p, log](const ControllerCall& call) -> EFI_STATUS {
    Core& core = p->GetCore();
    ImageRequest request;
    request.phase = CurrentPhase(*p);
    request.kind = ImageRequestKind::kConnect;
    void* path = nullptr;
    core.RunAs(kCoreAgent, [&] {
      if (EFI_ERROR(
              core.BootServices()->HandleProtocol(call.controller, &published::EFI_DEVICE_PATH_PROTOCOL_GUID, &path)))
        path = nullptr;
    });
    // A controller without a device path has nothing to be judged by; the core connects it.
    if (path == nullptr) return EFI_SUCCESS;
    request.path = CopyCheckedDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path));
    request.label = "by " + call.agent;
    request.status = CoreConnectCheck(core, request.path, &request.securityInstalled);
    log->Add(request);
    return request.status;
  });
}

}  // namespace emu
