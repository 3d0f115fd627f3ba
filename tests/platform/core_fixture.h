// Shared fixture of the core tests: a fresh core per test, its tables, and small helpers that a
// driver would have (EFIAPI callbacks are plain functions with a context).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/core.h"

namespace emu::test {

inline constexpr EFI_GUID kProtocolA = {0x1a2b3c4d, 0x0001, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
inline constexpr EFI_GUID kProtocolB = {0x1a2b3c4d, 0x0002, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
inline constexpr EFI_GUID kProtocolC = {0x1a2b3c4d, 0x0003, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
inline constexpr EFI_GUID kGroupA = {0x6a7b8c9d, 0x0001, 0x4000, {0x90, 1, 2, 3, 4, 5, 6, 7}};
inline constexpr EFI_GUID kGroupB = {0x6a7b8c9d, 0x0002, 0x4000, {0x90, 1, 2, 3, 4, 5, 6, 7}};

class CoreTest : public ::testing::Test {
 protected:
  Core core;
  EFI_SYSTEM_TABLE* st = core.SystemTable();
  EFI_BOOT_SERVICES* bs = core.BootServices();
  EFI_RUNTIME_SERVICES* rt = core.RuntimeServices();
  EFI_DXE_SERVICES* ds = core.DxeServices();

  bool HasFault(const std::string& service, const std::string& detailPart) const {
    for (const auto& f : core.Faults())
      if (f.service == service && f.detail.find(detailPart) != std::string::npos) return true;
    return false;
  }
  // Faults other than the ones a test provokes on purpose.
  std::string FaultText() const {
    std::string text;
    for (const auto& f : core.Faults()) text += f.agent + ": " + f.service + ": " + f.detail + "\n";
    return text;
  }
};

// A notification that appends its name (and the TPL it ran at) to a log.
struct LogEntry {
  std::string* log;
  std::string name;
};
inline VOID EFIAPI LogNotify(EFI_EVENT, VOID* context) {
  auto* entry = static_cast<LogEntry*>(context);
  if (!entry->log->empty()) *entry->log += ' ';
  *entry->log += entry->name + "@" + std::to_string(Core::Active()->CurrentTpl());
}

inline bool TableCrcValid(const EFI_TABLE_HEADER* header) {
  std::vector<UINT8> copy(reinterpret_cast<const UINT8*>(header),
                          reinterpret_cast<const UINT8*>(header) + header->HeaderSize);
  reinterpret_cast<EFI_TABLE_HEADER*>(copy.data())->CRC32 = 0;
  return Crc32(copy.data(), copy.size()) == header->CRC32;
}

}  // namespace emu::test
