#include "platform/services/acpi_table_service.h"

#include <algorithm>
#include <cstring>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/machine/machine.h"
#include "platform/text/guid_names.h"

namespace emu {

namespace {
// Passed to RunAs for the service's own allocations and installations, so that they are not run
// under the calling driver's name.
constexpr char kAgent[] = "AcpiTableDxe";
constexpr size_t kHeaderSize = sizeof(EFI_ACPI_DESCRIPTION_HEADER);
constexpr uint32_t kRootCreatorId = AcpiSignature('B', 'R', 'D', ' ');
constexpr uint32_t kRootCreatorRevision = 0x00010000;

uint8_t ChecksumFor(const uint8_t* bytes, size_t size) {
  return static_cast<uint8_t>(0x100 - AcpiByteSum(bytes, size));
}

// Without an active machine there is no clock, and calls are recorded at time 0.
uint64_t NowNs() {
  const Machine* machine = Machine::Active();
  return machine ? machine->NowNs() : 0;
}
}  // namespace

uint8_t AcpiByteSum(const uint8_t* bytes, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

// Reads exactly four bytes and needs no terminator, so callers must make sure that four bytes are
// there.
std::string AcpiSignatureText(const void* table) { return std::string(static_cast<const char*>(table), 4); }

AcpiTableService::AcpiTableService(Core& core, AcpiConfig config) : core_(core), config_(std::move(config)) {
  instance_.protocol = EFI_ACPI_TABLE_PROTOCOL{&Install, &Uninstall};
  instance_.self = this;
  RegisterGuidName(published::EFI_ACPI_TABLE_PROTOCOL_GUID, "EFI_ACPI_TABLE_PROTOCOL");
  RegisterGuidName(published::EFI_ACPI_20_TABLE_GUID, "EFI_ACPI_20_TABLE");
  RegisterGuidName(published::ACPI_TABLE_GUID, "ACPI_TABLE");
  core_.RunAs(kAgent, [&] {
    if (config_.rsdp) {
      rsdp_ = static_cast<EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(
          core_.AllocatePoolHost(EfiACPIReclaimMemory, sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER)));
      rsdp_->Signature = EFI_ACPI_RSDP_SIGNATURE;
      std::memcpy(rsdp_->OemId, config_.oemId.data(), std::min<size_t>(6, config_.oemId.size()));
      rsdp_->Revision = config_.rsdpRevision;
      rsdp_->Length = sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER);
    }
    RebuildRoots();
    if (rsdp_ != nullptr) {
      if (config_.acpi20Table) core_.InstallConfigurationTable(published::EFI_ACPI_20_TABLE_GUID, rsdp_);
      if (config_.acpi10Table) core_.InstallConfigurationTable(published::ACPI_TABLE_GUID, rsdp_);
    }
    if (config_.protocol) core_.InstallProtocol(nullptr, published::EFI_ACPI_TABLE_PROTOCOL_GUID, &instance_.protocol);
  });
}

// The cast relies on the protocol being at the start of Instance, so it is valid only for the
// protocol pointer this service installed.
AcpiTableService* AcpiTableService::From(const EFI_ACPI_TABLE_PROTOCOL* protocol) {
  if (protocol == nullptr) return nullptr;
  return reinterpret_cast<const Instance*>(protocol)->self;
}

// Returns the first match in install order, so later tables with the same signature are not found.
// The pointer goes into the table vector and must not be kept across an install or uninstall.
const AcpiTable* AcpiTableService::FindTable(const std::string& signature) const {
  for (const auto& t : tables_)
    if (t.signature == signature) return &t;
  return nullptr;
}

EFI_STATUS AcpiTableService::Add(const void* buffer, size_t size, const std::string& agent, uint64_t* key) {
  if (buffer == nullptr || size < kHeaderSize) return EFI_INVALID_PARAMETER;
  const auto* header = static_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(buffer);
  // The table's own length must be the buffer's: the copy holds exactly the table.
  if (header->Length != size) return EFI_INVALID_PARAMETER;
  auto* copy =
      static_cast<uint8_t*>(core_.RunAs(kAgent, [&] { return core_.AllocatePoolHost(EfiACPIReclaimMemory, size); }));
  if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(copy, buffer, size);
  AcpiTable t;
  t.key = nextKey_++;
  t.agent = agent;
  t.signature = AcpiSignatureText(copy);
  t.address = copy;
  t.length = static_cast<uint32_t>(size);
  tables_.push_back(t);
  core_.RunAs(kAgent, [&] { RebuildRoots(); });
  *key = t.key;
  return EFI_SUCCESS;
}

// The host's way in: it does not consult the install filter, but records the call, failed ones
// included. Returns 0 on failure.
uint64_t AcpiTableService::InstallHost(const std::vector<uint8_t>& table, const std::string& agent) {
  uint64_t key = 0;
  AcpiTableCall call;
  call.agent = agent;
  call.signature = table.size() >= 4 ? AcpiSignatureText(table.data()) : "";
  call.length = static_cast<uint32_t>(table.size());
  call.timeNs = NowNs();
  call.phase = phase_;
  call.status = Add(table.data(), table.size(), agent, &key);
  call.key = key;
  calls_.push_back(call);
  return EFI_ERROR(call.status) ? 0 : key;
}

// A null This or key returns at once without a record; calls past that check are recorded whatever
// their result. *key is written only when the table was added.
EFI_STATUS EFIAPI AcpiTableService::Install(EFI_ACPI_TABLE_PROTOCOL* This, VOID* buffer, UINTN size, UINTN* key) {
  AcpiTableService* self = From(This);
  if (self == nullptr || key == nullptr) return EFI_INVALID_PARAMETER;
  AcpiTableCall call;
  // Read before Add, which runs its work under the service's own name.
  call.agent = self->core_.CurrentAgent();
  call.install = true;
  call.phase = self->phase_;
  call.length = static_cast<uint32_t>(size);
  call.timeNs = NowNs();
  if (buffer != nullptr && size >= 4) call.signature = AcpiSignatureText(buffer);
  // The filter is given a header to read, so a shorter buffer bypasses it and is left for Add to
  // reject.
  if (buffer != nullptr && size >= kHeaderSize && self->installFilter_)
    call.status = self->installFilter_(*static_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(buffer));
  if (call.status == EFI_SUCCESS) {
    uint64_t k = 0;
    call.status = self->Add(buffer, size, call.agent, &k);
    if (call.status == EFI_SUCCESS) {
      *key = static_cast<UINTN>(k);
      call.key = k;
    }
  }
  self->calls_.push_back(call);
  return call.status;
}

EFI_STATUS EFIAPI AcpiTableService::Uninstall(EFI_ACPI_TABLE_PROTOCOL* This, UINTN key) {
  AcpiTableService* self = From(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  AcpiTableCall call;
  call.agent = self->core_.CurrentAgent();
  call.install = false;
  call.phase = self->phase_;
  call.key = key;
  call.timeNs = NowNs();
  // Looked up before the filter runs, so that a refused call is still recorded with the table's
  // signature and length.
  auto it = std::find_if(self->tables_.begin(), self->tables_.end(), [&](const AcpiTable& t) { return t.key == key; });
  if (it != self->tables_.end()) {
    call.signature = it->signature;
    call.length = it->length;
  }
  // The filter also sees unknown keys, and an error from it takes precedence over EFI_NOT_FOUND.
  if (self->uninstallFilter_) call.status = self->uninstallFilter_(key);
  if (call.status == EFI_SUCCESS) {
    if (it == self->tables_.end()) {
      call.status = EFI_NOT_FOUND;
    } else {
      // Saved first because erase invalidates the iterator. The roots are rebuilt before the
      // memory is freed, so they do not point at a freed table.
      uint8_t* address = it->address;
      self->tables_.erase(it);
      self->core_.RunAs(kAgent, [&] {
        self->RebuildRoots();
        self->core_.FreePoolHost(address);
      });
    }
  }
  self->calls_.push_back(call);
  return call.status;
}

// Builds both roots from scratch, as their size follows the number of tables. With the 36-byte
// header, three tables and no trailing bytes, the XSDT takes 36 + 24 = 60 bytes and the RSDT 36 +
// 12 = 48.
void AcpiTableService::RebuildRoots() {
  // Fills all header fields except the checksum, which has to wait until the entries are in place.
  auto header = [&](uint8_t* p, uint32_t signature, uint32_t length, uint8_t revision) {
    auto* h = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(p);
    h->Signature = signature;
    h->Length = length;
    h->Revision = revision;
    std::memcpy(h->OemId, config_.oemId.data(), std::min<size_t>(6, config_.oemId.size()));
    std::memcpy(&h->OemTableId, config_.oemTableId.data(), std::min<size_t>(8, config_.oemTableId.size()));
    h->OemRevision = 1;
    h->CreatorId = kRootCreatorId;
    h->CreatorRevision = kRootCreatorRevision;
  };
  const size_t n = tables_.size();
  const auto xsdtLength = static_cast<uint32_t>(kHeaderSize + 8 * n + config_.rootTrailingBytes);
  const auto rsdtLength = static_cast<uint32_t>(kHeaderSize + 4 * n + config_.rootTrailingBytes);
  auto* xsdt = static_cast<uint8_t*>(core_.AllocatePoolHost(EfiACPIReclaimMemory, xsdtLength));
  auto* rsdt = static_cast<uint8_t*>(core_.AllocatePoolHost(EfiACPIReclaimMemory, rsdtLength));
  header(xsdt, ACPI_XSDT_SIGNATURE, xsdtLength, 1);
  header(rsdt, ACPI_RSDT_SIGNATURE, rsdtLength, 1);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t address = reinterpret_cast<uint64_t>(tables_[i].address);
    // RSDT entries are 32 bits wide, so they can only reach tables below 4 GiB; the XSDT holds the
    // whole address.
    const uint32_t address32 = static_cast<uint32_t>(address);
    // Copied bytewise because entries start at offset 36, which is not a multiple of 8.
    std::memcpy(xsdt + kHeaderSize + 8 * i, &address, 8);
    std::memcpy(rsdt + kHeaderSize + 4 * i, &address32, 4);
  }
  // The trailing bytes count in Length and in the checksum, so a reader that derives the entry
  // count from Length sees them as entries: 8 of them make one extra XSDT entry of all ones.
  std::memset(xsdt + kHeaderSize + 8 * n, 0xFF, config_.rootTrailingBytes);
  std::memset(rsdt + kHeaderSize + 4 * n, 0xFF, config_.rootTrailingBytes);
  reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(xsdt)->Checksum = 0;
  reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(rsdt)->Checksum = 0;
  reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(xsdt)->Checksum = ChecksumFor(xsdt, xsdtLength);
  reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(rsdt)->Checksum = ChecksumFor(rsdt, rsdtLength);
  // The old roots are freed only after their replacements are complete; the RSDP is redirected
  // just below.
  if (xsdt_ != nullptr) core_.FreePoolHost(xsdt_);
  if (rsdt_ != nullptr) core_.FreePoolHost(rsdt_);
  xsdt_ = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(xsdt);
  rsdt_ = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(rsdt);
  if (rsdp_ != nullptr) {
    rsdp_->RsdtAddress = static_cast<uint32_t>(reinterpret_cast<uint64_t>(rsdt_));
    // The XSDT is built either way; this setting only hides its address from readers of the RSDP.
    rsdp_->XsdtAddress = config_.zeroXsdtAddress ? 0 : reinterpret_cast<uint64_t>(xsdt_);
    const auto* bytes = reinterpret_cast<const uint8_t*>(rsdp_);
    rsdp_->Checksum = 0;
    // This checksum covers only the first part of the RSDP. It must be final before the extended
    // one, which sums the whole structure including this byte.
    rsdp_->Checksum = ChecksumFor(bytes, EFI_ACPI_RSDP_V1_CHECKSUM_LENGTH);
    rsdp_->ExtendedChecksum = 0;
    rsdp_->ExtendedChecksum = ChecksumFor(bytes, sizeof *rsdp_);
  }
}

// Returns copies, in the order RSDP, XSDT, RSDT, then the tables as installed. Signatures can
// repeat, hence a list of pairs and not a map.
std::vector<std::pair<std::string, std::vector<uint8_t>>> AcpiTableService::TableImages() const {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  if (rsdp_ != nullptr) {
    const auto* p = reinterpret_cast<const uint8_t*>(rsdp_);
    // Below revision 2 only the older, shorter part of the structure is returned, although the
    // whole is allocated.
    const size_t size = rsdp_->Revision >= EFI_ACPI_RSDP_REVISION_2 ? sizeof *rsdp_ : EFI_ACPI_RSDP_V1_CHECKSUM_LENGTH;
    out.emplace_back("RSDP", std::vector<uint8_t>(p, p + size));
  }
  auto add = [&](const void* table) {
    const auto* h = static_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(table);
    const auto* p = static_cast<const uint8_t*>(table);
    // The size comes from the table's own header, which Add has checked against the buffer size
    // for installed tables.
    out.emplace_back(AcpiSignatureText(table), std::vector<uint8_t>(p, p + h->Length));
  };
  if (xsdt_ != nullptr) add(xsdt_);
  if (rsdt_ != nullptr) add(rsdt_);
  for (const auto& t : tables_) add(t.address);
  return out;
}

}  // namespace emu
