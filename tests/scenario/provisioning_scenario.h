// Helpers of the provisioning scenarios: the default board without its outside caller, calls
// added at a phase, and views of the variables the driver leaves.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/areas/provisioning/default_board_provisioning.h"
#include "platform/boards/default_board.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/variable_store.h"
#include "platform/services/load_option_view.h"
#include "platform/text/device_path_display.h"
#include "platform/areas/provisioning/provisioning_caller.h"
#include "support/uefi/runtime_services.h"

namespace scenario {

// The sum of the UEFI variable attributes non-volatile (1), boot-service access (2) and runtime
// access (4).
inline constexpr UINT32 kNvBsRt = 7;

// The default board with no provisioning calls of its own.
inline emu::Board QuietProvisioningBoard() {
  emu::Board board = emu::DefaultBoard();
  // Tests add their own request steps after this. With the board's caller left in, its requests
  // would disturb their install counts and option numbers.
  emu::RemoveProvisioningCaller(board);
  return board;
}

// An absent variable gives nullopt, which differs from one that exists with empty data. The data
// is copied, so a result stays valid and unchanged when the store is written later.
inline std::optional<std::vector<uint8_t>> Var(emu::Platform& p, const std::u16string& name,
                                               const EFI_GUID& guid = EFI_GLOBAL_VARIABLE) {
  const emu::Variable* v = p.GetCore().Variables().Find(name, guid);
  if (v == nullptr) return std::nullopt;
  return v->data;
}

// A missing variable and an empty one both give an empty list.
inline std::vector<uint16_t> SysPrepOrder(emu::Platform& p) {
  auto data = Var(p, u"SysPrepOrder");
  return data ? emu::OrderEntries(*data) : std::vector<uint16_t>{};
}

// Takes four bits at a time from the top and pads to four upper-case digits: 0x001A gives
// SysPrep001A.
inline std::u16string SysPrepName(uint16_t number) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string name = u"SysPrep";
  for (int shift = 12; shift >= 0; shift -= 4) name.push_back(kDigits[(number >> shift) & 0xF]);
  return name;
}

inline std::optional<emu::LoadOptionView> SysPrepOption(emu::Platform& p, uint16_t number) {
  auto data = Var(p, SysPrepName(number));
  if (!data) return std::nullopt;
  return emu::ParseLoadOption(*data);
}

// Every "SysPrepOrder" entry names an option variable that parses, and no entry is listed twice.
inline void ExpectSysPrepConsistent(emu::Platform& p, const std::string& where) {
  const auto order = SysPrepOrder(p);
  // Each pair is compared once, as j starts after i. An empty or missing order passes.
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_TRUE(SysPrepOption(p, order[i]).has_value()) << where << ": entry " << order[i] << " has no valid option";
    for (size_t j = i + 1; j < order.size(); ++j) EXPECT_NE(order[i], order[j]) << where;
  }
}

// Lowest byte first, as UEFI stores integers: 0x15 gives 15 followed by seven zero bytes.
inline std::vector<uint8_t> U64Bytes(uint64_t v) {
  std::vector<uint8_t> b(8);
  for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}

// A device path holding nothing but the end node, whose length field 04 00 counts its own four
// bytes.
inline const std::vector<uint8_t> kEndNodeOnly = {0x7F, 0xFF, 0x04, 0x00};

// An EFI_LOAD_OPTION with a firmware-file path to `file`.
inline std::vector<uint8_t> LoadOption(uint32_t attributes, const std::u16string& description,
                                       uint8_t fileByte = 0x11) {
  std::vector<uint8_t> path = {0x04, 0x06, 0x14, 0x00};
  for (int i = 0; i < 16; ++i) path.push_back(static_cast<uint8_t>(fileByte + i));
  path.insert(path.end(), kEndNodeOnly.begin(), kEndNodeOnly.end());
  std::vector<uint8_t> data = {static_cast<uint8_t>(attributes),       static_cast<uint8_t>(attributes >> 8),
                               static_cast<uint8_t>(attributes >> 16), static_cast<uint8_t>(attributes >> 24),
                               static_cast<uint8_t>(path.size()),      0};
  for (char16_t c : description) {
    data.push_back(static_cast<uint8_t>(c));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  data.insert(data.end(), path.begin(), path.end());
  return data;
}

// Two bytes per entry, low byte first: {3, 2} gives 03 00 02 00.
inline std::vector<uint8_t> OrderBytes(const std::vector<uint16_t>& entries) {
  std::vector<uint8_t> b;
  for (uint16_t e : entries) {
    b.push_back(static_cast<uint8_t>(e));
    b.push_back(static_cast<uint8_t>(e >> 8));
  }
  return b;
}

// Counts installs over the whole run; a later uninstall does not lower the number.
inline size_t CountProtocol(emu::Platform& p, const EFI_GUID& guid) {
  size_t n = 0;
  for (const auto& e : p.GetCore().ProtocolEvents())
    if (e.action == "install" && GuidEquals(e.protocol, guid)) ++n;
  return n;
}

}  // namespace scenario
