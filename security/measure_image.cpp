// Image measurement: the last handler of every pass. External images and the GUID partition
// table of their disk go to the measurement service; images from trusted volumes are not measured.
#include "security/measure_image.h"

#include "security/image_origin.h"
#include "security/pe_image_reader.h"
#include "support/device_path_utilities.h"
#include "support/frame/globals.h"
#include "support/frame/pcd.h"
#include "support/frame/pool.h"
#include "support/uefi/block_io.h"
#include "support/uefi/device_path_nodes.h"
#include "support/uefi/measurement_service.h"

namespace {

MEASUREMENT_SERVICE_PROTOCOL* gMeasurementService = nullptr;

bool PartitionTableWanted() {
  void* tcg = nullptr;
  if (!EFI_ERROR(gBootServices->LocateProtocol(&EFI_TCG_PROTOCOL_GUID, nullptr, &tcg))) return true;
  BOOLEAN setting = kFalse;
  return !EFI_ERROR(PcdGetBool(kPcdMeasureGptToken, &setting)) && setting != 0;
}

// Offers the disk of each hard-drive node, nearest first, until one with Block I/O is measured.
// The walk cuts a private copy of the path at the node and puts the node back when it fails.
void MeasurePartitionTable(const EFI_DEVICE_PATH_PROTOCOL* imagePath) {
  EFI_DEVICE_PATH_PROTOCOL* disk = DevicePathCopy(imagePath);
  if (disk == nullptr) return;
  for (auto* node = disk; !IsDevicePathEndEntire(node);
       node = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(NextDevicePathNode(node))) {
    if (node->Type != MEDIA_DEVICE_PATH || node->SubType != MEDIA_HARDDRIVE_DP) continue;
    node->Type = END_DEVICE_PATH_TYPE;
    node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    EFI_DEVICE_PATH_PROTOCOL* cursor = disk;
    EFI_HANDLE handle = nullptr;
    const bool measured = !EFI_ERROR(gBootServices->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &cursor, &handle)) &&
                          !EFI_ERROR(gMeasurementService->MeasureDiskGpt(disk));
    if (measured) break;
    node->Type = MEDIA_DEVICE_PATH;
    node->SubType = MEDIA_HARDDRIVE_DP;
  }
  FreePool(disk);
}

}  // namespace

EFI_STATUS MeasureImageHandler(UINT32, const EFI_DEVICE_PATH_PROTOCOL* file, void* fileBuffer, UINTN fileSize,
                               BOOLEAN) {
  if (gMeasurementService == nullptr) {
    void* service = nullptr;
    if (EFI_ERROR(gBootServices->LocateProtocol(&MEASUREMENT_SERVICE_PROTOCOL_GUID, nullptr, &service)) ||
        service == nullptr) {
      gMeasurementService = nullptr;
      return EFI_SUCCESS;  // nothing to measure with; the next image tries again
    }
    gMeasurementService = static_cast<MEASUREMENT_SERVICE_PROTOCOL*>(service);
  }
  SetCurrentImageFile(fileBuffer, fileSize);
  PeImageContext context = {};
  context.ReadFunction = ReadImageFromBuffer;
  context.Handle = fileBuffer;
  const EFI_STATUS status = ReadPeImageInfo(&context);
  if (EFI_ERROR(status)) return status;
  if (file != nullptr && ClassifyImageOrigin(file) == IMAGE_ORIGIN_FV) return EFI_SUCCESS;

  EFI_DEVICE_PATH_PROTOCOL* imagePath = DevicePathCopy(file);
  if (imagePath != nullptr && PartitionTableWanted()) MeasurePartitionTable(imagePath);
  // The result is not examined: a measurement failure does not refuse the image.
  gMeasurementService->MeasurePeImage(0, fileBuffer, fileSize, context.ImageAddress, context.ImageType, 0, imagePath);
  if (imagePath != nullptr) FreePool(imagePath);
  return EFI_SUCCESS;
}

void ResetMeasureImage() { gMeasurementService = nullptr; }
