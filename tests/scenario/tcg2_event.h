// An EFI_TCG2_EVENT as a driver hands it to HashLogExtendEvent: the header (version 1) for one
// PCR and event type, then the event data.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/uefi/tcg2.h"

namespace scenario {

inline std::vector<uint8_t> Tcg2Event(uint32_t pcr, uint32_t type, const std::string& data) {
  std::vector<uint8_t> event(EFI_TCG2_EVENT_DATA_OFFSET + data.size());
  EFI_TCG2_EVENT header{};
  header.Size = static_cast<UINT32>(event.size());
  header.Header.HeaderSize = sizeof(EFI_TCG2_EVENT_HEADER);
  header.Header.HeaderVersion = 1;
  header.Header.PCRIndex = pcr;
  header.Header.EventType = type;
  std::memcpy(event.data(), &header, EFI_TCG2_EVENT_DATA_OFFSET);
  std::memcpy(event.data() + EFI_TCG2_EVENT_DATA_OFFSET, data.data(), data.size());
  return event;
}

}  // namespace scenario
