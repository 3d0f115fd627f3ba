#include "platform/services/pci_io_device.h"

#include <cstddef>
#include <cstring>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/services/device_path_builder.h"

namespace emu {

namespace {

// The attributes stay a subset of supported: installation starts them that way and Attributes
// refuses bits outside it. An error in attributesStatus makes every Attributes call on the device
// fail with it.
struct PciIoBinding {
  EFI_PCI_IO_PROTOCOL io;  // first: the interface pointer is the binding's address
  uint64_t attributes;
  uint64_t supported;
  EFI_STATUS attributesStatus;
  uint8_t bus, device, function;
};

// Valid only for a protocol that InstallPciIoDevice allocated, and only while io stays the first
// member.
PciIoBinding* FromIo(EFI_PCI_IO_PROTOCOL* io) { return reinterpret_cast<PciIoBinding*>(io); }

EFI_STATUS EFIAPI PollIoMem(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64, UINT64,
                            UINT64*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IoMem(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Config(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32, UINTN, VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CopyMem(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8, UINT64, UINTN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_OPERATION, VOID*, UINTN*, EFI_PHYSICAL_ADDRESS*,
                      VOID**) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL*, VOID*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL*, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, VOID**, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL*, UINTN, VOID*) { return EFI_UNSUPPORTED; }
// Succeeds, unlike its neighbours, since no mapped DMA exists here that could have writes pending.
EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL*) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* segment, UINTN* bus, UINTN* device, UINTN* function) {
  if (This == nullptr || segment == nullptr || bus == nullptr || device == nullptr || function == nullptr)
    return EFI_INVALID_PARAMETER;
  const PciIoBinding* b = FromIo(This);
  *segment = 0;
  *bus = b->bus;
  *device = b->device;
  *function = b->function;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation,
                             UINT64 attributes, UINT64* result) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  PciIoBinding* b = FromIo(This);
  if (EFI_ERROR(b->attributesStatus)) return b->attributesStatus;
  switch (operation) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      if (result == nullptr) return EFI_INVALID_PARAMETER;
      *result = operation == EfiPciIoAttributeOperationGet ? b->attributes : b->supported;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
    case EfiPciIoAttributeOperationEnable:
    case EfiPciIoAttributeOperationDisable:
      if ((attributes & ~b->supported) != 0) return EFI_UNSUPPORTED;
      if (operation == EfiPciIoAttributeOperationSet)
        b->attributes = attributes | (b->attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM);
      else if (operation == EfiPciIoAttributeOperationEnable)
        b->attributes |= attributes;
      else
        b->attributes &= ~attributes | EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;
      return EFI_SUCCESS;
    default: return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL*, UINT8, UINT64*, VOID**) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetBarAttributes(EFI_PCI_IO_PROTOCOL*, UINT64, UINT8, UINT64*, UINT64*) { return EFI_UNSUPPORTED; }

}  // namespace

EFI_HANDLE InstallPciIoDevice(Core& core, const PciIoDeviceConfig& config) {
  auto* b = static_cast<PciIoBinding*>(core.AllocatePoolHost(EfiBootServicesData, sizeof(PciIoBinding)));
  b->io.PollMem = PollIoMem;
  b->io.PollIo = PollIoMem;
  b->io.Mem = {IoMem, IoMem};
  b->io.Io = {IoMem, IoMem};
  b->io.Pci = {Config, Config};
  b->io.CopyMem = CopyMem;
  b->io.Map = Map;
  b->io.Unmap = Unmap;
  b->io.AllocateBuffer = AllocateBuffer;
  b->io.FreeBuffer = FreeBuffer;
  b->io.Flush = Flush;
  b->io.GetLocation = GetLocation;
  b->io.Attributes = Attributes;
  b->io.GetBarAttributes = GetBarAttributes;
  b->io.SetBarAttributes = SetBarAttributes;
  if (!config.optionRom.empty()) {
    void* rom = core.AllocatePoolHost(EfiBootServicesData, config.optionRom.size());
    std::memcpy(rom, config.optionRom.data(), config.optionRom.size());
    b->io.RomImage = rom;
    b->io.RomSize = config.optionRom.size();
  }
  b->supported = EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER |
                 EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
  b->attributes = config.embeddedRom ? EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM : 0;
  if (config.embeddedRom) b->supported |= EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;
  b->attributesStatus = config.attributesStatus;
  b->bus = config.bus;
  b->device = config.device;
  b->function = config.function;
  EFI_HANDLE handle =
      core.InstallProtocol(nullptr, published::EFI_DEVICE_PATH_PROTOCOL_GUID, PlaceDevicePath(core, config.devicePath));
  return core.InstallProtocol(handle, published::EFI_PCI_IO_PROTOCOL_GUID, &b->io);
}

}  // namespace emu
