// The platform controller's command mailbox (memory-mapped at kControllerMailboxBase, 32-bit
// registers). The driver that reads controller registers through it and the emulated mailbox both
// name its layout from here.
#pragma once

#include <stdint.h>

inline constexpr uint64_t kMailboxCommand = 0x00;  // writing a command starts it
inline constexpr uint64_t kMailboxStatus = 0x04;
inline constexpr uint32_t kMailboxStatusBusy = 1u << 0;
inline constexpr uint32_t kMailboxStatusError = 1u << 1;
inline constexpr uint64_t kMailboxRequest = 0x80;   // four 32-bit words, 0x80-0x8C
inline constexpr uint64_t kMailboxResponse = 0x90;  // four 32-bit words, 0x90-0x9C
inline constexpr uint64_t kMailboxWords = 4;
inline constexpr uint32_t kMailboxReadRegister = 0x20A0;  // request word 0: the register offset
