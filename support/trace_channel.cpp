#include "support/trace_channel.h"

#include "support/frame/globals.h"
#include "support/frame/memory_primitives.h"
#include "support/hw.h"

namespace {

inline UINT64 Register(const TraceChannel* channel, UINT64 offset) { return channel->address + offset; }

void SetUp(TraceChannel* channel, const TraceChannelConfig* config) {
  channel->master = config->master;
  channel->channel = config->channel;
  // For master 72 and channel 14 this is (72 * 128 + 14) * 64 - 0x1E20000, which wraps modulo 2^32
  // to 0xFE270380.
  channel->address = TraceChannelAddress(config->master, config->channel);
}
// Empty until channels are claimed from the trace hardware at run time: a fixed channel has nothing to give back.
void Release(TraceChannel*) {}
void StoreHeader(TraceChannel* c, UINT32 v) { MmioWrite32(Register(c, kTraceHeaderOffset), v); }
void StoreAltHeader(TraceChannel* c, UINT32 v) { MmioWrite32(Register(c, kTraceAltHeaderOffset), v); }
void StoreData8(TraceChannel* c, UINT8 v) { MmioWrite8(Register(c, kTraceDataOffset), v); }
void StoreData16(TraceChannel* c, UINT16 v) { MmioWrite16(Register(c, kTraceDataOffset), v); }
void StoreData32(TraceChannel* c, UINT32 v) { MmioWrite32(Register(c, kTraceDataOffset), v); }
void StoreData64(TraceChannel* c, UINT64 v) { MmioWrite64(Register(c, kTraceDataOffset), v); }
void StoreAltByte(TraceChannel* c, UINT8 v) { MmioWrite8(Register(c, kTraceAltByteOffset), v); }
void StoreEndOfMessage(TraceChannel* c) { MmioWrite32(Register(c, kTraceEndOfMessageOffset), 0); }

// Runs the scatter program: the header, then each descriptor's stores, then end of message.
void WriteMessage(TraceChannel* channel, const TraceDescriptor* program, const TraceRecord* record) {
  const TraceWriterOps& ops = channel->writer->ops;
  const UINT8* base = reinterpret_cast<const UINT8*>(record);
  ops.storeHeader(channel, record->header);
  for (const TraceDescriptor* d = program; d->sizeCode != kTraceSizeEnd; ++d) {
    const UINT8* p = base + d->offset;
    switch (d->sizeCode) {
      case 1:
        for (UINT16 i = 0; i < d->repeat; ++i, p += 1) ops.storeData8(channel, *p);
        break;
      case 2:
        for (UINT16 i = 0; i < d->repeat; ++i, p += 2) ops.storeData16(channel, ReadUnaligned16(p));
        break;
      case 4:
        for (UINT16 i = 0; i < d->repeat; ++i, p += 4) ops.storeData32(channel, ReadUnaligned32(p));
        break;
      case 8:
        for (UINT16 i = 0; i < d->repeat; ++i, p += 8) ops.storeData64(channel, ReadUnaligned64(p));
        break;
      case kTraceSizeBlock: {
        const UINT8* block = reinterpret_cast<const UINT8*>(ReadUnaligned64(p));
        UINTN left = d->repeat;
        for (; left >= 8; left -= 8, block += 8) ops.storeData64(channel, ReadUnaligned64(block));
        if (left >= 4) ops.storeData32(channel, ReadUnaligned32(block)), block += 4, left -= 4;
        if (left >= 2) ops.storeData16(channel, ReadUnaligned16(block)), block += 2, left -= 2;
        if (left >= 1) ops.storeData8(channel, *block);
        break;
      }
      default: break;
    }
  }
  ops.storeEndOfMessage(channel);
}

// The writer used when no runtime pool is left for one, and the template of an allocated one.
constinit TraceWriter gStaticWriter = {
    kTraceWriterVersion,
    0xFFFFFFFF,
    {SetUp, Release, WriteMessage, StoreHeader, StoreAltHeader, StoreData8, StoreData16, StoreData32, StoreData64,
     StoreAltByte, StoreEndOfMessage},
    nullptr,
};
// The channel cached when none could be allocated: it has no address, so nothing is sent.
constinit TraceChannel gNullChannel = {};
// Null means not built yet. A failed channel allocation caches gNullChannel instead, so it is not
// tried again until a reset.
TraceChannel* gCachedChannel = nullptr;

// Runtime services data stays reserved after boot services end, but the pool can be called only
// before that. The memory comes back uncleared.
void* RuntimePool(UINTN size) {
  void* buffer = nullptr;
  if (EFI_ERROR(gBootServices->AllocatePool(EfiRuntimeServicesData, size, &buffer))) return nullptr;
  return buffer;
}

}  // namespace

void ResetTraceChannelCache() { gCachedChannel = nullptr; }

TraceChannel* GetTraceChannel() {
  if (gCachedChannel == nullptr) {
    TraceWriter* writer = static_cast<TraceWriter*>(RuntimePool(sizeof(TraceWriter)));
    if (writer != nullptr)
      *writer = gStaticWriter;
    else
      writer = &gStaticWriter;
    TraceChannel* channel = static_cast<TraceChannel*>(RuntimePool(sizeof(TraceChannel)));
    if (channel == nullptr) {
      // Without a channel the writer has no user: give its memory back rather than lose it.
      if (writer != &gStaticWriter) gBootServices->FreePool(writer);
      gCachedChannel = &gNullChannel;
    } else {
      ZeroBytes(channel, sizeof *channel);
      channel->flags = kTraceChannelInitialised;
      channel->writer = writer;
      channel->counter = 0;
      if (writer->ops.setUp != nullptr) {
        const TraceChannelConfig config = {kTraceMaster, kTraceChannel};
        writer->ops.setUp(channel, &config);
      }
      gCachedChannel = channel;
    }
    // Clears bits 12 to 15 and sets the default tag bits; a freshly zeroed channel ends up with
    // 0x00FF0000.
    gCachedChannel->defaultTag = (gCachedChannel->defaultTag & 0xFFFF0FFF) | kTraceDefaultTag;
    gCachedChannel->origin = kTraceOriginGuid;
  }
  // gNullChannel keeps address 0, so its callers get null here.
  return gCachedChannel->address != 0 ? gCachedChannel : nullptr;
}

void SendTraceString(TraceChannel* channel, UINT32 length, const char* text) {
  if (channel == nullptr || channel->address == 0 || channel->writer == nullptr) return;
  TraceRecord record;
  ZeroBytes(&record, sizeof record);
  TraceDescriptor program[6];
  UINTN n = 0;
  // Takes bits 7 to 23 from the tag and the rest from the constant: the default tag 0x00FF0000
  // gives 0x01FF0042, so the origin is sent and the counter is not.
  UINT32 header = (channel->defaultTag & 0x00FFFF80) | 0x01000042;
  if ((header & 0x00FF0000) == 0x00FF0000) {
    record.origin = channel->origin;
    program[n++] = {8, offsetof(TraceRecord, origin), 2};
  }
  if (header & 0x80) {
    record.counter = channel->counter++;
    program[n++] = {4, offsetof(TraceRecord, counter), 1};
  }
  if (length != 0) {
    // The block length field is 16 bits; the formatted texts are at most 255 bytes.
    const UINT16 bounded = length > 0xFFFF ? 0xFFFF : static_cast<UINT16>(length);
    header |= 0x200;
    record.payloadLength = bounded;
    record.payload.text = text;
    program[n++] = {2, offsetof(TraceRecord, payloadLength), 1};
    program[n++] = {kTraceSizeBlock, offsetof(TraceRecord, payload), bounded};
  } else {
    // With length 0 the text is read up to its NUL or 24 characters. The cleared record pads the
    // rest, and three 8-byte stores send all 24 bytes.
    for (UINTN i = 0; i < sizeof record.payload.inlineText && text[i] != '\0'; ++i)
      record.payload.inlineText[i] = static_cast<UINT8>(text[i]);
    program[n++] = {8, offsetof(TraceRecord, payload), 3};
  }
  program[n] = {kTraceSizeEnd, 0, 0};
  // Filled in last because the payload branch may add 0x200; a default-tag message with a nonzero
  // length ends up as 0x01FF0242.
  record.header = header;
  channel->writer->ops.writeMessage(channel, program, &record);
}
