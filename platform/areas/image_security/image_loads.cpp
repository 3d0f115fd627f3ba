#include "platform/areas/image_security/image_loads.h"

#include <cstring>

#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/services/device_admission_service.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/measured_boot.h"
#include "support/uefi/deferred_image_load.h"
#include "support/uefi/security_arch.h"

namespace emu {

namespace {

constexpr const char* kCoreAgent = "core";

EFI_SECURITY2_ARCH_PROTOCOL* LocateSecurity2(Core& core) {
  void* protocol = nullptr;
  if (EFI_ERROR(core.BootServices()->LocateProtocol(&published::EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &protocol)))
    return nullptr;
  return static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(protocol);
}

// The phase being run: the platform records a phase when it ends.
Phase CurrentPhase(const Platform& platform) {
  const size_t done = platform.Phases().size();
  return done < std::size(kAllPhases) ? kAllPhases[done] : Phase::VirtualAddressChange;
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xcbf29ce484222325;
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3;
  return hash;
}

EFI_STATUS CheckLoad(Core& core, const std::vector<uint8_t>& path, const std::vector<uint8_t>& file,
                     bool bootPolicy, bool* securityInstalled) {
  return core.RunAs(kCoreAgent, [&]() -> EFI_STATUS {
    EFI_SECURITY2_ARCH_PROTOCOL* security = LocateSecurity2(core);
    *securityInstalled = security != nullptr;
    if (security == nullptr) return EFI_SUCCESS;
    EFI_DEVICE_PATH_PROTOCOL* placedPath = path.empty() ? nullptr : PlaceDevicePath(core, path);
    void* buffer = core.AllocatePoolHost(EfiBootServicesData, file.empty() ? 1 : file.size());
    if (!file.empty()) std::memcpy(buffer, file.data(), file.size());
    const EFI_STATUS status =
        security->FileAuthentication(security, placedPath, buffer, file.size(), bootPolicy ? kTrue : kFalse);
    core.FreePoolHost(buffer);
    if (placedPath != nullptr) core.FreePoolHost(placedPath);
    // The core goes on to load the image: the board measures the "db" entry that admitted it.
    if (status == EFI_SUCCESS && !file.empty())
      if (MeasuredBoot* measured = MeasuredBoot::Active()) measured->ImageAdmitted(core);
    return status;
  });
}

EFI_STATUS CheckConnect(Core& core, const std::vector<uint8_t>& path, bool* securityInstalled) {
  return core.RunAs(kCoreAgent, [&]() -> EFI_STATUS {
    EFI_SECURITY2_ARCH_PROTOCOL* security = LocateSecurity2(core);
    *securityInstalled = security != nullptr;
    if (security == nullptr) return EFI_SUCCESS;
    EFI_DEVICE_PATH_PROTOCOL* placedPath = path.empty() ? nullptr : PlaceDevicePath(core, path);
    const EFI_STATUS status = security->FileAuthentication(security, placedPath, nullptr, 0, kFalse);
    if (placedPath != nullptr) core.FreePoolHost(placedPath);
    return status;
  });
}

}  // namespace

const char* ImageRequestKindName(ImageRequestKind kind) { return kind == ImageRequestKind::kLoad ? "load" : "connect"; }

EFI_STATUS CoreLoadImageCheck(Core& core, const std::vector<uint8_t>& path, const std::vector<uint8_t>& file,
                              bool bootPolicy, bool* securityInstalled) {
  ImageVerdict verdict{true, path, file.size(), Fnv1a(file), false, EFI_SUCCESS};
  verdict.status = CheckLoad(core, path, file, bootPolicy, &verdict.securityInstalled);
  if (securityInstalled != nullptr) *securityInstalled = verdict.securityInstalled;
  core.RecordImageVerdict(verdict);
  return verdict.status;
}

EFI_STATUS CoreConnectCheck(Core& core, const std::vector<uint8_t>& path, bool* securityInstalled) {
  ImageVerdict verdict{false, path, 0, 0, false, EFI_SUCCESS};
  verdict.status = CheckConnect(core, path, &verdict.securityInstalled);
  if (securityInstalled != nullptr) *securityInstalled = verdict.securityInstalled;
  core.RecordImageVerdict(verdict);
  return verdict.status;
}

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
