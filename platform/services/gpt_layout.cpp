#include "platform/services/gpt_layout.h"

#include <cstring>

#include "platform/core/core.h"

namespace emu {
namespace {

constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kEntryCount = 128;
constexpr uint32_t kEntrySize = 128;
constexpr uint32_t kHeaderSize = 92;
constexpr uint64_t kEntriesLba = 2;
// 16384 bytes of entries make 32 blocks, LBA 2 to 33.
constexpr uint64_t kEntryBlocks = kEntryCount * kEntrySize / kBlockSize;

template <class T>
void Put(std::vector<uint8_t>& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

}  // namespace

std::map<uint64_t, std::vector<uint8_t>> GptBlocks(const EFI_GUID& diskGuid, uint64_t lastBlock,
                                                   const std::vector<GptPartition>& partitions) {
  std::map<uint64_t, std::vector<uint8_t>> blocks;
  // Protective MBR: one partition of type 0xEE over the disk.
  std::vector<uint8_t> mbr(kBlockSize, 0);
  mbr[446 + 4] = 0xEE;
  Put<uint32_t>(mbr, 446 + 8, 1);
  Put<uint32_t>(mbr, 446 + 12, lastBlock > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(lastBlock));
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  blocks[0] = mbr;

  std::vector<uint8_t> entries(kEntryCount * kEntrySize, 0);
  for (size_t i = 0; i < partitions.size() && i < kEntryCount; ++i) {
    const GptPartition& p = partitions[i];
    const size_t at = i * kEntrySize;
    std::memcpy(entries.data() + at, &p.type, 16);
    std::memcpy(entries.data() + at + 16, &p.unique, 16);
    Put(entries, at + 32, p.firstLba);
    Put(entries, at + 40, p.lastLba);
    for (size_t c = 0; c < p.name.size() && c < 36; ++c) Put<uint16_t>(entries, at + 56 + 2 * c, p.name[c]);
  }
  std::vector<uint8_t> header(kBlockSize, 0);
  Put<uint64_t>(header, 0, 0x5452415020494645ull);  // "EFI PART"
  Put<uint32_t>(header, 8, 0x00010000);             // revision 1.0
  Put<uint32_t>(header, 12, kHeaderSize);
  Put<uint64_t>(header, 24, 1);                             // this header
  Put<uint64_t>(header, 32, lastBlock);                     // the backup header
  Put<uint64_t>(header, 40, kEntriesLba + kEntryBlocks);    // first usable
  Put<uint64_t>(header, 48, lastBlock - kEntryBlocks - 1);  // last usable
  std::memcpy(header.data() + 56, &diskGuid, 16);
  Put<uint64_t>(header, 72, kEntriesLba);
  Put<uint32_t>(header, 80, kEntryCount);
  Put<uint32_t>(header, 84, kEntrySize);
  Put<uint32_t>(header, 88, Crc32(entries.data(), entries.size()));
  Put<uint32_t>(header, 16, Crc32(header.data(), kHeaderSize));
  blocks[1] = header;
  for (uint64_t b = 0; b < kEntryBlocks; ++b)
    blocks[kEntriesLba + b] =
        std::vector<uint8_t>(entries.begin() + b * kBlockSize, entries.begin() + (b + 1) * kBlockSize);
  return blocks;
}

}  // namespace emu
