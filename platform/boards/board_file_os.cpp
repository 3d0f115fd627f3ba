// [os] of a board file: what the operating system the loader stands for does after
// ExitBootServices: the offset its virtual map moves runtime memory by, and when it reclaims
// boot-services memory.
#include "platform/boards/board_file_printer.h"
#include "platform/boards/board_file_reader.h"
#include "platform/text/text_format.h"

namespace emu::board_file {

namespace {

// The new addresses must stay in the host's user address space, above the arena's 4 GiB.
constexpr uint64_t kMaxOffset = 0x0000'6000'0000'0000ull;
constexpr uint64_t kMinOffset = 0x1'0000'0000ull;
constexpr uint64_t kPage = 0x1000;
constexpr const char* kOsKeys[] = {"virtual_address_offset", "boot_services_reclaim"};

}  // namespace

void ReadOs(const Table& root, Board& b) {
  auto t = root.Sub("os", kOsKeys);
  if (!t) return;
  if (auto offset = t->Address("virtual_address_offset", kMaxOffset)) {
    if (*offset < kMinOffset || *offset % kPage != 0)
      t->Fail("virtual_address_offset",
              "must be a multiple of 4 KiB from " + Hex(kMinOffset) + " to " + Hex(kMaxOffset));
    b.virtualAddressChange.offset = *offset;
  }
  if (auto reclaim = t->String("boot_services_reclaim")) {
    bool known = false;
    for (BootServicesReclaim r :
         {BootServicesReclaim::kAfterVirtualAddressChange, BootServicesReclaim::kAtExitBootServices})
      if (*reclaim == BootServicesReclaimName(r)) b.virtualAddressChange.reclaim = r, known = true;
    if (!known)
      t->Fail("boot_services_reclaim",
              "must be \"after-virtual-address-change\" or \"at-exit-boot-services\" (is \"" + *reclaim + "\")");
  }
}

void PrintOs(Printer& printer, Board& b) {
  Section s(printer, "[os]", "os", kOsKeys,
            "What the operating system does after ExitBootServices: its virtual address change and when it "
            "reclaims boot-services memory.");
  s.Set("virtual_address_offset", board_file::Hex(b.virtualAddressChange.offset), "runtime memory moves up by this");
  s.Set("boot_services_reclaim", Quote(std::string(BootServicesReclaimName(b.virtualAddressChange.reclaim))));
}

}  // namespace emu::board_file
