#include "platform/services/fat_volume.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "platform/text/text_format.h"

namespace emu {

namespace {

// Boot sector and BIOS parameter block offsets.
constexpr size_t kJumpBoot = 0, kBytesPerSector = 11, kSectorsPerCluster = 13, kReservedSectors = 14, kFats = 16,
                 kRootEntries = 17, kTotalSectors16 = 19, kMedia = 21, kFatSize16 = 22, kTotalSectors32 = 32;
constexpr size_t kFat32FatSize = 36, kFat32ExtFlags = 40, kFat32Version = 42, kFat32RootCluster = 44,
                 kFat32BootSignature = 66, kFat32Label = 71;
constexpr size_t kFat16BootSignature = 38, kFat16Label = 43;
constexpr size_t kSignatureOffset = 510;
constexpr uint8_t kExtendedBootSignature = 0x29;
constexpr uint32_t kMaxClusterBytes = 32 * 1024;
// The FAT type follows from the count of clusters alone.
constexpr uint32_t kFat12MaxClusters = 4084, kFat16MaxClusters = 65524;
constexpr uint16_t kExtFlagsNoMirroring = 0x80;

// Directory entries.
constexpr size_t kEntrySize = 32;
constexpr size_t kEntryAttributes = 11, kEntryCaseBits = 12, kEntryClusterHigh = 20, kEntryClusterLow = 26,
                 kEntryFileSize = 28;
constexpr uint8_t kAttrVolumeId = 0x08, kAttrDirectory = 0x10, kAttrLongName = 0x0F, kAttrLongNameMask = 0x3F;
constexpr uint8_t kEntryFree = 0xE5, kEntryEnd = 0x00, kEntryKanjiE5 = 0x05;
constexpr uint8_t kCaseLowerBase = 0x08, kCaseLowerExtension = 0x10;
constexpr uint8_t kLongNameLast = 0x40, kLongNameOrdinalMask = 0x1F;
constexpr size_t kLongNameCharacters = 13;
constexpr size_t kLongNameOffsets[kLongNameCharacters] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

constexpr int kMaxDepth = 32;
constexpr size_t kMaxEntries = 1u << 16;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }

std::string Trimmed(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

uint8_t ShortNameChecksum(const uint8_t* name) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

bool IllegalShortNameCharacter(uint8_t c) { return c < 0x20 || std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr; }

struct Node {
  std::string name;
  bool directory = false;
  uint32_t size = 0;
  std::vector<uint32_t> chain;  // the clusters, in order
  std::vector<Node> children;   // sorted by name
};

class FatVolume final : public VolumeContents {
 public:
  FatVolume(std::vector<uint8_t> image, const FatGeometry& g) : image_(std::move(image)), g_(g) {}

  // Reads the whole tree, checking every entry and chain; false with the reason.
  bool ReadTree(std::string* error) {
    root_.directory = true;
    if (g_.type == FatType::kFat32) {
      if (!Chain(g_.rootCluster, "the root directory", &root_.chain, error)) return false;
    }
    return ReadDirectory(root_, "\\", 0, error);
  }

  bool Present() const override { return true; }
  std::optional<Entry> Find(const std::vector<std::string>& path) const override {
    const Node* n = Walk(path);
    if (n == nullptr) return std::nullopt;
    return Entry{n->name, n->directory, n->size};
  }
  std::vector<Entry> List(const std::vector<std::string>& directory) const override {
    std::vector<Entry> out;
    const Node* n = Walk(directory);
    if (n == nullptr || !n->directory) return out;
    for (const Node& c : n->children) out.push_back(Entry{c.name, c.directory, c.size});
    return out;
  }
  bool Read(const std::vector<std::string>& path, std::vector<uint8_t>* bytes) const override {
    const Node* n = Walk(path);
    if (n == nullptr || n->directory) return false;
    bytes->clear();
    bytes->reserve(n->size);
    const uint64_t clusterBytes = uint64_t{g_.bytesPerSector} * g_.sectorsPerCluster;
    for (uint32_t cluster : n->chain) {
      const uint64_t at = ClusterOffset(cluster);
      const uint64_t take = std::min<uint64_t>(clusterBytes, n->size - bytes->size());
      bytes->insert(bytes->end(), image_.begin() + static_cast<long>(at),
                    image_.begin() + static_cast<long>(at + take));
    }
    return true;
  }

 private:
  const Node* Walk(const std::vector<std::string>& path) const {
    const Node* n = &root_;
    for (const std::string& part : path) {
      auto it = std::find_if(n->children.begin(), n->children.end(), [&](const Node& c) { return c.name == part; });
      if (it == n->children.end()) return nullptr;
      n = &*it;
    }
    return n;
  }

  uint64_t ClusterOffset(uint32_t cluster) const {
    return g_.dataOffset + uint64_t{cluster - 2} * g_.bytesPerSector * g_.sectorsPerCluster;
  }

  uint32_t FatEntry(uint32_t cluster) const {
    const uint8_t* fat = image_.data() + g_.fatOffset;
    switch (g_.type) {
      case FatType::kFat12: {
        const uint16_t pair = Get16(fat + cluster + cluster / 2);
        return (cluster & 1) ? pair >> 4 : pair & 0x0FFF;
      }
      case FatType::kFat16: return Get16(fat + 2 * size_t{cluster});
      case FatType::kFat32: return Get32(fat + 4 * size_t{cluster}) & 0x0FFFFFFF;
    }
    return 0;
  }

  // The chain from `first`; every cluster in range, used by no other chain, ended by an
  // end-of-chain mark.
  bool Chain(uint32_t first, const std::string& what, std::vector<uint32_t>* chain, std::string* error) {
    const uint32_t endMark = g_.type == FatType::kFat12 ? 0xFF8 : g_.type == FatType::kFat16 ? 0xFFF8 : 0x0FFFFFF8;
    const uint32_t badMark = endMark - 1;
    uint32_t cluster = first;
    for (;;) {
      if (cluster < 2 || cluster > g_.clusters + 1) {
        *error = what + ": cluster " + std::to_string(cluster) + " is outside the data area (2 to " +
                 std::to_string(g_.clusters + 1) + ")";
        return false;
      }
      if (!used_.insert(cluster).second) {
        *error = what + ": cluster " + std::to_string(cluster) + " is already part of a chain (a loop or a cross-link)";
        return false;
      }
      chain->push_back(cluster);
      const uint32_t next = FatEntry(cluster);
      if (next >= endMark) return true;
      if (next == badMark) {
        *error = what + ": the chain runs into a cluster marked bad (" + std::to_string(cluster) + ")";
        return false;
      }
      if (next == 0) {
        *error = what + ": the chain runs into a free cluster after " + std::to_string(cluster);
        return false;
      }
      cluster = next;
    }
  }

  bool ReadDirectory(Node& dir, const std::string& where, int depth, std::string* error) {
    if (depth > kMaxDepth) {
      *error = where + ": directories nested deeper than " + std::to_string(kMaxDepth);
      return false;
    }
    // The directory's bytes: the fixed root area, or its cluster chain.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    if (&dir == &root_ && g_.type != FatType::kFat32) {
      spans.push_back({g_.rootOffset, uint64_t{g_.rootEntries} * kEntrySize});
    } else {
      const uint64_t clusterBytes = uint64_t{g_.bytesPerSector} * g_.sectorsPerCluster;
      for (uint32_t c : dir.chain) spans.push_back({ClusterOffset(c), clusterBytes});
    }
    std::vector<uint16_t> longName;
    int expectOrdinal = 0;
    uint8_t longChecksum = 0;
    for (const auto& [begin, length] : spans)
      for (uint64_t at = begin; at < begin + length; at += kEntrySize) {
        const uint8_t* e = image_.data() + at;
        if (e[0] == kEntryEnd) return SortChildren(dir, where, error);
        if (e[0] == kEntryFree) {
          longName.clear();
          expectOrdinal = 0;
          continue;
        }
        const uint8_t attributes = e[kEntryAttributes];
        if ((attributes & kAttrLongNameMask) == kAttrLongName) {
          // Long-name pieces come last piece first, counting down to 1.
          const int ordinal = e[0] & kLongNameOrdinalMask;
          if (e[0] & kLongNameLast) {
            longName.assign(ordinal * kLongNameCharacters, 0xFFFF);
            expectOrdinal = ordinal;
            longChecksum = e[13];
          }
          if (ordinal == 0 || ordinal != expectOrdinal || e[13] != longChecksum) {
            // An orphaned or broken piece: the short name stands.
            longName.clear();
            expectOrdinal = 0;
            continue;
          }
          for (size_t i = 0; i < kLongNameCharacters; ++i)
            longName[(ordinal - 1) * kLongNameCharacters + i] = Get16(e + kLongNameOffsets[i]);
          --expectOrdinal;
          continue;
        }
        const bool longComplete = !longName.empty() && expectOrdinal == 0 && ShortNameChecksum(e) == longChecksum;
        std::vector<uint16_t> name16 = longComplete ? longName : std::vector<uint16_t>{};
        longName.clear();
        expectOrdinal = 0;
        if (attributes & kAttrVolumeId) continue;  // the volume label
        if (e[0] == '.') continue;                 // "." and "..": the file protocol resolves them
        Node child;
        if (!ShortName(e, &child.name, where, error)) return false;
        if (!name16.empty()) {
          std::string text;
          for (uint16_t c : name16) {
            if (c == 0 || c == 0xFFFF) break;
            text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
          }
          if (!text.empty()) child.name = text;
        }
        child.directory = (attributes & kAttrDirectory) != 0;
        child.size = Get32(e + kEntryFileSize);
        const uint32_t first = (g_.type == FatType::kFat32 ? uint32_t{Get16(e + kEntryClusterHigh)} << 16 : 0) |
                               Get16(e + kEntryClusterLow);
        const std::string path = where + (where == "\\" ? "" : "\\") + child.name;
        if (++entries_ > kMaxEntries) {
          *error = path + ": more than " + std::to_string(kMaxEntries) + " entries on the volume";
          return false;
        }
        if (child.directory) {
          if (child.size != 0) {
            *error = path + ": a directory entry with a file size (" + std::to_string(child.size) + ")";
            return false;
          }
          if (!Chain(first, path, &child.chain, error) || !ReadDirectory(child, path, depth + 1, error)) return false;
        } else if (child.size == 0) {
          if (first != 0) {
            *error = path + ": an empty file with a first cluster (" + std::to_string(first) + ")";
            return false;
          }
        } else {
          if (!Chain(first, path, &child.chain, error)) return false;
          const uint64_t clusterBytes = uint64_t{g_.bytesPerSector} * g_.sectorsPerCluster;
          const uint64_t needed = (child.size + clusterBytes - 1) / clusterBytes;
          if (child.chain.size() != needed) {
            *error = path + ": " + std::to_string(child.size) + " bytes in a chain of " +
                     std::to_string(child.chain.size()) + " clusters (" + std::to_string(needed) + " expected)";
            return false;
          }
        }
        dir.children.push_back(std::move(child));
      }
    return SortChildren(dir, where, error);
  }

  static bool ShortName(const uint8_t* e, std::string* name, const std::string& where, std::string* error) {
    uint8_t raw[11];
    std::memcpy(raw, e, 11);
    if (raw[0] == kEntryKanjiE5) raw[0] = kEntryFree;
    for (size_t i = 0; i < 11; ++i)
      if ((i > 0 || raw[i] != kEntryFree) && IllegalShortNameCharacter(raw[i])) {
        *error = where + ": a short name with an illegal character (" + Hex(raw[i], 2) + ")";
        return false;
      }
    std::string base = Trimmed(raw, 8), extension = Trimmed(raw + 8, 3);
    if (base.empty()) {
      *error = where + ": a short name that starts with a blank";
      return false;
    }
    auto lower = [](std::string& s) {
      for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    };
    if (e[kEntryCaseBits] & kCaseLowerBase) lower(base);
    if (e[kEntryCaseBits] & kCaseLowerExtension) lower(extension);
    *name = extension.empty() ? base : base + "." + extension;
    return true;
  }

  static bool SortChildren(Node& dir, const std::string& where, std::string* error) {
    std::sort(dir.children.begin(), dir.children.end(), [](const Node& a, const Node& b) { return a.name < b.name; });
    for (size_t i = 1; i < dir.children.size(); ++i) {
      std::string a = dir.children[i - 1].name, b = dir.children[i].name;
      std::transform(a.begin(), a.end(), a.begin(), ::tolower);
      std::transform(b.begin(), b.end(), b.begin(), ::tolower);
      if (a == b) {
        *error = where + ": two entries named \"" + dir.children[i].name + "\"";
        return false;
      }
    }
    return true;
  }

  std::vector<uint8_t> image_;
  FatGeometry g_;
  Node root_;
  std::set<uint32_t> used_;
  size_t entries_ = 0;
};

// The boot sector's fields, each checked; false with the field and the reason.
bool ReadGeometry(const std::vector<uint8_t>& image, FatGeometry* g, std::string* error) {
  auto refuse = [&](const std::string& why) {
    *error = why;
    return false;
  };
  if (image.size() < 512) return refuse("shorter than one sector (" + std::to_string(image.size()) + " bytes)");
  const uint8_t* b = image.data();
  if (!((b[kJumpBoot] == 0xEB && b[kJumpBoot + 2] == 0x90) || b[kJumpBoot] == 0xE9))
    return refuse("BS_jmpBoot: no jump instruction (EB xx 90 or E9 xx xx)");
  if (Get16(b + kSignatureOffset) != 0xAA55) return refuse("boot sector signature: not 55 AA at offset 510");
  g->bytesPerSector = Get16(b + kBytesPerSector);
  if (g->bytesPerSector != 512 && g->bytesPerSector != 1024 && g->bytesPerSector != 2048 && g->bytesPerSector != 4096)
    return refuse("BPB_BytsPerSec: " + std::to_string(g->bytesPerSector) + " (512, 1024, 2048 or 4096)");
  g->sectorsPerCluster = b[kSectorsPerCluster];
  if (g->sectorsPerCluster == 0 || (g->sectorsPerCluster & (g->sectorsPerCluster - 1)) != 0)
    return refuse("BPB_SecPerClus: " + std::to_string(g->sectorsPerCluster) + " (a power of two from 1 to 128)");
  if (g->bytesPerSector * g->sectorsPerCluster > kMaxClusterBytes)
    return refuse("BPB_SecPerClus: clusters of " + std::to_string(g->bytesPerSector * g->sectorsPerCluster) +
                  " bytes (at most 32768)");
  g->reservedSectors = Get16(b + kReservedSectors);
  if (g->reservedSectors == 0) return refuse("BPB_RsvdSecCnt: 0 (the boot sector itself is reserved)");
  g->fats = b[kFats];
  if (g->fats == 0) return refuse("BPB_NumFATs: 0");
  const uint8_t media = b[kMedia];
  if (media != 0xF0 && media < 0xF8) return refuse("BPB_Media: " + Hex(media, 2) + " (F0 or F8 to FF)");
  g->rootEntries = Get16(b + kRootEntries);
  if ((g->rootEntries * kEntrySize) % g->bytesPerSector != 0)
    return refuse("BPB_RootEntCnt: " + std::to_string(g->rootEntries) + " entries do not fill whole sectors");
  const uint16_t total16 = Get16(b + kTotalSectors16);
  const uint32_t total32 = Get32(b + kTotalSectors32);
  if (total16 != 0 && total32 != 0 && total32 != total16)
    return refuse("BPB_TotSec16 and BPB_TotSec32 disagree (" + std::to_string(total16) + ", " +
                  std::to_string(total32) + ")");
  g->totalSectors = total16 != 0 ? total16 : total32;
  if (g->totalSectors == 0) return refuse("BPB_TotSec16 and BPB_TotSec32: both 0");
  const uint16_t fat16Size = Get16(b + kFatSize16);
  const uint32_t fat32Size = Get32(b + kFat32FatSize);
  g->fatSectors = fat16Size != 0 ? fat16Size : fat32Size;
  if (g->fatSectors == 0) return refuse("BPB_FATSz16 and BPB_FATSz32: both 0");
  const uint32_t rootSectors = (g->rootEntries * kEntrySize + g->bytesPerSector - 1) / g->bytesPerSector;
  const uint64_t metadata = uint64_t{g->reservedSectors} + uint64_t{g->fats} * g->fatSectors + rootSectors;
  if (metadata >= g->totalSectors)
    return refuse("the reserved sectors, FATs and root directory (" + std::to_string(metadata) +
                  " sectors) leave no data area in " + std::to_string(g->totalSectors));
  g->clusters = static_cast<uint32_t>((g->totalSectors - metadata) / g->sectorsPerCluster);
  g->type = g->clusters <= kFat12MaxClusters   ? FatType::kFat12
            : g->clusters <= kFat16MaxClusters ? FatType::kFat16
                                               : FatType::kFat32;
  if (uint64_t{g->totalSectors} * g->bytesPerSector > image.size())
    return refuse("the volume has " + std::to_string(g->totalSectors) + " sectors, the image only " +
                  std::to_string(image.size() / g->bytesPerSector));
  uint32_t activeFat = 0;
  if (g->type == FatType::kFat32) {
    if (g->rootEntries != 0)
      return refuse("BPB_RootEntCnt: " + std::to_string(g->rootEntries) + " on FAT32 (must be 0)");
    if (total16 != 0) return refuse("BPB_TotSec16: set on FAT32 (must be 0)");
    if (fat16Size != 0) return refuse("BPB_FATSz16: set on FAT32 (must be 0)");
    if (Get16(b + kFat32Version) != 0)
      return refuse("BPB_FSVer: " + std::to_string(Get16(b + kFat32Version)) + " (0.0 only)");
    const uint16_t extFlags = Get16(b + kFat32ExtFlags);
    if (extFlags & kExtFlagsNoMirroring) {
      activeFat = extFlags & 0x0F;
      if (activeFat >= g->fats)
        return refuse("BPB_ExtFlags: active FAT " + std::to_string(activeFat) + " of " + std::to_string(g->fats));
    }
    g->rootCluster = Get32(b + kFat32RootCluster);
    if (g->rootCluster < 2 || g->rootCluster > g->clusters + 1)
      return refuse("BPB_RootClus: " + std::to_string(g->rootCluster) + " is outside the data area");
    if (b[kFat32BootSignature] == kExtendedBootSignature) g->label = Trimmed(b + kFat32Label, 11);
  } else {
    if (g->rootEntries == 0)
      return refuse("BPB_RootEntCnt: 0 on " + std::string(FatTypeName(g->type)) + " (a fixed root directory)");
    if (fat16Size == 0) return refuse("BPB_FATSz16: 0 on " + std::string(FatTypeName(g->type)));
    if (b[kFat16BootSignature] == kExtendedBootSignature) g->label = Trimmed(b + kFat16Label, 11);
  }
  const uint64_t entryBits = g->type == FatType::kFat12 ? 12 : g->type == FatType::kFat16 ? 16 : 32;
  if (uint64_t{g->fatSectors} * g->bytesPerSector * 8 / entryBits < uint64_t{g->clusters} + 2)
    return refuse("BPB_FATSz: a FAT of " + std::to_string(g->fatSectors) + " sectors cannot map " +
                  std::to_string(g->clusters) + " clusters");
  g->fatOffset = (uint64_t{g->reservedSectors} + uint64_t{activeFat} * g->fatSectors) * g->bytesPerSector;
  g->rootOffset = (uint64_t{g->reservedSectors} + uint64_t{g->fats} * g->fatSectors) * g->bytesPerSector;
  g->dataOffset = g->rootOffset + uint64_t{rootSectors} * g->bytesPerSector;
  // The first FAT entry repeats the media byte.
  if (image[g->fatOffset] != media)
    return refuse("FAT[0]: " + Hex(image[g->fatOffset], 2) + " does not repeat BPB_Media");
  return true;
}

}  // namespace

const char* FatTypeName(FatType type) {
  switch (type) {
    case FatType::kFat12: return "FAT12";
    case FatType::kFat16: return "FAT16";
    case FatType::kFat32: return "FAT32";
  }
  return "?";
}

std::unique_ptr<VolumeContents> OpenFatVolume(std::vector<uint8_t> image, FatGeometry* geometry, std::string* error) {
  FatGeometry g;
  if (!ReadGeometry(image, &g, error)) return nullptr;
  auto volume = std::make_unique<FatVolume>(std::move(image), g);
  if (!volume->ReadTree(error)) return nullptr;
  if (geometry != nullptr) *geometry = g;
  return volume;
}

}  // namespace emu
