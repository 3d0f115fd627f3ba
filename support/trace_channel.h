// A software trace channel of the platform's trace hardware, carrying messages in the MIPI SyS-T
// layout: a 32-bit header, a 128-bit origin GUID, a 16-bit payload length and the payload, closed by
// an end-of-message store.
#pragma once

#include "support/uefi/guid.h"
#include "support/board_memory_map.h"

// Trace hardware configuration of this platform: master 72, channel 14, giving a 64-byte register
// block at 0xFE270380.
inline constexpr UINT32 kTraceMaster = 72;
inline constexpr UINT32 kTraceChannel = 14;
inline constexpr UINT32 kTraceChannelBlockSize = 64;
inline constexpr UINT32 kTraceApertureOffset = 0x1E20000;
// Register offsets inside the channel's block.
inline constexpr UINT64 kTraceDataOffset = 0x00;
inline constexpr UINT64 kTraceHeaderOffset = 0x10;
inline constexpr UINT64 kTraceAltHeaderOffset = 0x18;
inline constexpr UINT64 kTraceAltByteOffset = 0x10;
inline constexpr UINT64 kTraceEndOfMessageOffset = 0x30;

// Enable byte of the trace path, set by earlier boot phases: kTraceEnableRegister.
// CMOS byte that turns debug messages on when it holds 1.
inline constexpr UINT8 kDebugEnableCmosIndex = 0x83;

inline constexpr EFI_GUID kTraceOriginGuid = Guid("c5046efd-7bc3-4206-987c-32da45026e6d");

// Channel address of a master/channel pair, modulo 2^32.
constexpr UINT32 TraceChannelAddress(UINT32 master, UINT32 channel) {
  return ((master * 128u) + channel) * kTraceChannelBlockSize - kTraceApertureOffset;
}
static_assert(TraceChannelAddress(kTraceMaster, kTraceChannel) == kTraceChannelBase);

struct TraceChannel;
struct TraceChannelConfig {
  UINT32 master;
  UINT32 channel;
};

// One entry of the scatter program the message writer runs.
struct TraceDescriptor {
  UINT8 sizeCode;  // 1, 2, 4, 8: that many bytes per store; 16: a pointer to a block; 0xFF ends
  UINT8 offset;    // where in the message record the data starts
  UINT16 repeat;   // stores of the given size, or the block length for size code 16
};
static_assert(sizeof(TraceDescriptor) == 4);
inline constexpr UINT8 kTraceSizeBlock = 16;
inline constexpr UINT8 kTraceSizeEnd = 0xFF;

// The record built for each message; the descriptors point into it.
struct TraceRecord {
  UINT32 header;
  EFI_GUID origin;
  UINT32 counter;
  UINT8 reserved0[0x10];
  UINT16 payloadLength;
  UINT8 reserved1[6];
  union {
    const char* text;
    UINT8 inlineText[24];
  } payload;
};
static_assert(offsetof(TraceRecord, origin) == 0x04 && offsetof(TraceRecord, counter) == 0x14 &&
              offsetof(TraceRecord, payloadLength) == 0x28 && offsetof(TraceRecord, payload) == 0x30);
static_assert(sizeof(TraceRecord) == 0x48);

// The output operations of a trace writer, in this order.
struct TraceWriterOps {
  void (*setUp)(TraceChannel* channel, const TraceChannelConfig* config);
  void (*release)(TraceChannel* channel);
  void (*writeMessage)(TraceChannel* channel, const TraceDescriptor* program, const TraceRecord* record);
  void (*storeHeader)(TraceChannel* channel, UINT32 value);
  void (*storeAltHeader)(TraceChannel* channel, UINT32 value);
  void (*storeData8)(TraceChannel* channel, UINT8 value);
  void (*storeData16)(TraceChannel* channel, UINT16 value);
  void (*storeData32)(TraceChannel* channel, UINT32 value);
  void (*storeData64)(TraceChannel* channel, UINT64 value);
  void (*storeAltByte)(TraceChannel* channel, UINT8 value);
  void (*storeEndOfMessage)(TraceChannel* channel);
};

struct TraceWriter {
  UINT32 version;   // 0x00010900
  UINT32 reserved;  // 0xFFFFFFFF
  TraceWriterOps ops;
  void* platformData;
};
inline constexpr UINT32 kTraceWriterVersion = 0x00010900;

struct TraceChannel {
  TraceWriter* writer;
  UINT32 flags;  // bit 0: initialised
  UINT32 defaultTag;
  EFI_GUID origin;
  UINT32 counter;
  UINT32 master;
  UINT32 channel;
  UINT64 address;  // 0: no channel
};
inline constexpr UINT32 kTraceChannelInitialised = 1;
inline constexpr UINT32 kTraceDefaultTag = 0x00FF0000;

// The cached channel, created by the first call; null when it has no address.
TraceChannel* GetTraceChannel();
// Builds the record and scatter program for `length` bytes of text and runs the writer.
void SendTraceString(TraceChannel* channel, UINT32 length, const char* text);
// Forgets the cached channel: an image entry starts without one.
void ResetTraceChannelCache();
