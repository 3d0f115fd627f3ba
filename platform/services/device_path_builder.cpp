#include "platform/services/device_path_builder.h"

#include <cctype>
#include <cstring>
#include <optional>

#include "platform/core/core.h"
#include "platform/text/guid_names.h"
#include "support/uefi/device_path_nodes.h"

namespace emu {

namespace {

// Appends the low `bytes` bytes of the value, least significant first, whatever the host's byte
// order; higher bits are dropped. Le(out, 0x0A03, 4) appends 03 0A 00 00. `bytes` must not exceed
// 8, because a shift by 64 or more is undefined.
void Le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// Copies the GUID as it lies in memory, so its integer fields keep the host's byte order; on a
// little-endian host that is the order device paths use.
void Guid(std::vector<uint8_t>& out, const EFI_GUID& guid) {
  const auto* p = reinterpret_cast<const uint8_t*>(&guid);
  out.insert(out.end(), p, p + sizeof guid);
}

}  // namespace

DevicePathBuilder::DevicePathBuilder(const std::vector<uint8_t>& path) : nodes_(path) {
  // Looks only at the byte four from the end, where the type of a 4-byte end node sits, without
  // walking the nodes. Input of fewer than four bytes is kept as it is.
  if (nodes_.size() >= 4 && nodes_[nodes_.size() - 4] == END_DEVICE_PATH_TYPE) nodes_.resize(nodes_.size() - 4);
}

DevicePathBuilder& DevicePathBuilder::Node(uint8_t type, uint8_t subType, const std::vector<uint8_t>& data) {
  // The length field counts the header too: PciRoot's 8 data bytes give 12, stored as 0C 00. It
  // has 16 bits, so the data may hold at most 65531 bytes.
  const size_t length = 4 + data.size();
  nodes_.insert(nodes_.end(), {type, subType, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
  nodes_.insert(nodes_.end(), data.begin(), data.end());
  return *this;
}

DevicePathBuilder& DevicePathBuilder::PciRoot(uint32_t uid) {
  std::vector<uint8_t> d;
  Le(d, EisaPnpId(0x0A03), 4);
  Le(d, uid, 4);
  return Node(ACPI_DEVICE_PATH, ACPI_DP, d);
}

DevicePathBuilder& DevicePathBuilder::Pci(uint8_t device, uint8_t function) {
  // The node stores the function before the device, the reverse of the parameter order.
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {function, device});
}

DevicePathBuilder& DevicePathBuilder::MemoryMapped(uint32_t memoryType, uint64_t start, uint64_t end) {
  std::vector<uint8_t> d;
  Le(d, memoryType, 4);
  Le(d, start, 8);
  Le(d, end, 8);
  return Node(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, d);
}

DevicePathBuilder& DevicePathBuilder::Fv(const EFI_GUID& name) {
  std::vector<uint8_t> d;
  Guid(d, name);
  return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, d);
}

DevicePathBuilder& DevicePathBuilder::FvFile(const EFI_GUID& name) {
  std::vector<uint8_t> d;
  Guid(d, name);
  return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, d);
}

DevicePathBuilder& DevicePathBuilder::Offset(uint64_t start, uint64_t end) {
  std::vector<uint8_t> d;
  // The node begins with a reserved 32-bit field, kept zero, ahead of the two offsets.
  Le(d, 0, 4);
  Le(d, start, 8);
  Le(d, end, 8);
  return Node(MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, d);
}

DevicePathBuilder& DevicePathBuilder::Sata(uint16_t port, uint16_t multiplierPort, uint16_t lun) {
  std::vector<uint8_t> d;
  Le(d, port, 2);
  Le(d, multiplierPort, 2);
  Le(d, lun, 2);
  return Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, d);
}

DevicePathBuilder& DevicePathBuilder::Usb(uint8_t parentPort, uint8_t interface) {
  return Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, {parentPort, interface});
}

// The payload is 4 + 8 + 8 + 16 + 1 + 1 = 38 bytes, a 42-byte node. The signature comes before the
// two bytes that say how to read it, and those are fixed to GPT and a GUID signature.
DevicePathBuilder& DevicePathBuilder::HardDrive(uint32_t partition, uint64_t start, uint64_t size,
                                                const EFI_GUID& signature) {
  std::vector<uint8_t> d;
  Le(d, partition, 4);
  Le(d, start, 8);
  Le(d, size, 8);
  Guid(d, signature);
  d.push_back(2);  // GUID partition table
  d.push_back(SIGNATURE_TYPE_GUID);
  return Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, d);
}

// Writes each UTF-16 unit in two bytes and then the terminator: the name "\a" becomes 5C 00 61 00
// 00 00, a 10-byte node.
DevicePathBuilder& DevicePathBuilder::File(const std::u16string& name) {
  std::vector<uint8_t> d;
  for (char16_t c : name) Le(d, c, 2);
  Le(d, 0, 2);
  return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, d);
}

DevicePathBuilder& DevicePathBuilder::Mac(const std::vector<uint8_t>& address, uint8_t ifType) {
  // The address field is 32 bytes wide whatever the address length: a 6-byte address is followed
  // by 26 zeros, and a longer one than 32 is cut. The interface type therefore sits at data offset
  // 32.
  std::vector<uint8_t> d(32, 0);
  std::memcpy(d.data(), address.data(), std::min<size_t>(address.size(), 32));
  d.push_back(ifType);
  return Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, d);
}

DevicePathBuilder& DevicePathBuilder::MediaVendor(const EFI_GUID& vendor, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> d;
  Guid(d, vendor);
  d.insert(d.end(), data.begin(), data.end());
  return Node(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, d);
}

// Bypasses Node, so no header is added and no length is checked; whatever is appended next follows
// these bytes directly.
DevicePathBuilder& DevicePathBuilder::Raw(const std::vector<uint8_t>& bytes) {
  nodes_.insert(nodes_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint8_t> DevicePathBuilder::Bytes(bool withEnd) const {
  // Works on a copy, so the builder stays open for more nodes after a call.
  std::vector<uint8_t> out = nodes_;
  if (withEnd) out.insert(out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return out;
}

EFI_DEVICE_PATH_PROTOCOL* PlaceDevicePath(Core& core, const std::vector<uint8_t>& path) {
  // An empty path still requests one byte, which is not written here, rather than a pool buffer of
  // size zero.
  void* copy = core.AllocatePoolHost(EfiBootServicesData, path.empty() ? 1 : path.size());
  if (!path.empty()) std::memcpy(copy, path.data(), path.size());
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy);
}

}  // namespace emu

namespace emu {
namespace {

// Accepts the text only if all of it is a number no greater than `max`; signs and spaces fail. A
// bare "0x" is too short to count as hexadecimal and then fails on the 'x' as a decimal digit.
std::optional<uint64_t> Number(const std::string& text, uint64_t max) {
  if (text.empty()) return std::nullopt;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t from = hex ? 2 : 0;
  // 16 hexadecimal or 20 decimal digits are enough for any 64-bit value. Leading zeros count
  // towards the limit.
  if (text.size() - from > (hex ? 16u : 20u)) return std::nullopt;
  uint64_t v = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (hex ? !std::isxdigit(static_cast<unsigned char>(c)) : !std::isdigit(static_cast<unsigned char>(c)))
      return std::nullopt;
    const uint64_t digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    const uint64_t radix = hex ? 16 : 10;
    // Tests before multiplying, since the product could wrap unnoticed. With v =
    // 1844674407370955161 in decimal, a next digit of 5 gives exactly UINT64_MAX and passes, while
    // 6 lowers the bound to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - digit) / radix) return std::nullopt;
    v = v * radix + digit;
  }
  if (v > max) return std::nullopt;
  return v;
}

// Device path text holds the bare registry form, without braces.
std::optional<EFI_GUID> GuidText(const std::string& text) {
  // 32 hexadecimal digits and 4 hyphens make 36 characters; braces would make it 38.
  return text.size() == 36 ? ParseGuidText(text) : std::nullopt;
}

// Empty text gives an empty vector, not a failure, so a caller that needs at least one byte must
// check for it, as the MAC branch of ParseNode does.
std::optional<std::vector<uint8_t>> HexBytes(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    // The added "0x" makes Number read the pair as hexadecimal, and both characters must be
    // digits.
    auto byte = Number("0x" + text.substr(i, 2), 0xFF);
    if (!byte) return std::nullopt;
    out.push_back(static_cast<uint8_t>(*byte));
  }
  return out;
}

// Keeps empty parts: "a,,b" gives three, and empty text gives one empty part, so the result is
// never an empty vector. A trailing '/' in a path thus yields an empty node, which ParseNode
// refuses.
std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t next = text.find(at, from);
    parts.push_back(text.substr(from, next == std::string::npos ? std::string::npos : next - from));
    if (next == std::string::npos) return parts;
    from = next + 1;
  }
}

// One node of the text form onto the builder; false with the reason.
bool ParseNode(const std::string& node, DevicePathBuilder& b, std::string* error) {
  if (node.empty()) {
    *error = "an empty node";
    return false;
  }
  if (node[0] == '\\') {
    std::u16string name;
    for (char c : node) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
        *error = "a file path of printable ASCII characters only";
        return false;
      }
      name += static_cast<char16_t>(c);
    }
    b.File(name);
    return true;
  }
  const size_t open = node.find('(');
  if (open == std::string::npos || node.back() != ')' || open == 0) {
    *error = "\"" + node + "\" is neither Kind(arguments) nor a file path starting with '\\'";
    return false;
  }
  const std::string kind = node.substr(0, open);
  const std::vector<std::string> a = Split(node.substr(open + 1, node.size() - open - 2), ',');
  auto fail = [&](const std::string& what) {
    *error = kind + ": " + what + " (in \"" + node + "\")";
    return false;
  };
  auto count = [&](size_t n) { return a.size() == n; };
  auto num = [&](size_t i, uint64_t max) { return i < a.size() ? Number(a[i], max) : std::nullopt; };
  if (kind == "PciRoot") {
    auto uid = num(0, 0xFFFFFFFF);
    if (!count(1) || !uid) return fail("needs one 32-bit number");
    b.PciRoot(static_cast<uint32_t>(*uid));
  } else if (kind == "Pci") {
    auto device = num(0, 0x1F), function = num(1, 7);
    if (!count(2) || !device || !function) return fail("needs a device (0-0x1F) and a function (0-7)");
    b.Pci(static_cast<uint8_t>(*device), static_cast<uint8_t>(*function));
  } else if (kind == "MemoryMapped") {
    auto type = num(0, 0xFFFFFFFF), start = num(1, UINT64_MAX), end = num(2, UINT64_MAX);
    if (!count(3) || !type || !start || !end) return fail("needs a memory type, a start and an end address");
    if (*end < *start) return fail("the end lies below the start");
    b.MemoryMapped(static_cast<uint32_t>(*type), *start, *end);
  } else if (kind == "Fv" || kind == "FvFile") {
    auto guid = count(1) ? GuidText(a[0]) : std::nullopt;
    if (!guid) return fail("needs one GUID (8-4-4-4-12 hexadecimal digits)");
    if (kind == "Fv")
      b.Fv(*guid);
    else
      b.FvFile(*guid);
  } else if (kind == "Offset") {
    auto start = num(0, UINT64_MAX), end = num(1, UINT64_MAX);
    if (!count(2) || !start || !end) return fail("needs a start and an end offset");
    if (*end < *start) return fail("the end lies below the start");
    b.Offset(*start, *end);
  } else if (kind == "Sata") {
    auto port = num(0, 0xFFFF), multiplier = num(1, 0xFFFF), lun = num(2, 0xFFFF);
    if (!count(3) || !port || !multiplier || !lun) return fail("needs three 16-bit numbers");
    b.Sata(static_cast<uint16_t>(*port), static_cast<uint16_t>(*multiplier), static_cast<uint16_t>(*lun));
  } else if (kind == "USB") {
    auto port = num(0, 0xFF), interface = num(1, 0xFF);
    if (!count(2) || !port || !interface) return fail("needs two 8-bit numbers");
    b.Usb(static_cast<uint8_t>(*port), static_cast<uint8_t>(*interface));
  } else if (kind == "HD") {
    auto partition = num(0, 0xFFFFFFFF), start = num(3, UINT64_MAX), size = num(4, UINT64_MAX);
    auto guid = a.size() > 2 ? GuidText(a[2]) : std::nullopt;
    if (!count(5) || a[1] != "GPT" || !partition || !guid || !start || !size)
      return fail("needs a partition number, GPT, the partition GUID, its start and its size");
    b.HardDrive(static_cast<uint32_t>(*partition), *start, *size, *guid);
  } else if (kind == "MAC") {
    auto address = count(2) ? HexBytes(a[0]) : std::nullopt;
    auto ifType = num(1, 0xFF);
    if (!address || address->empty() || address->size() > 32 || !ifType)
      return fail("needs an address of 1 to 32 bytes in hexadecimal and an interface type");
    b.Mac(*address, static_cast<uint8_t>(*ifType));
  } else if (kind == "VenMedia") {
    auto guid = !a.empty() ? GuidText(a[0]) : std::nullopt;
    auto data = a.size() == 2 ? HexBytes(a[1]) : std::optional<std::vector<uint8_t>>(std::vector<uint8_t>());
    if (a.empty() || a.size() > 2 || !guid || !data) return fail("needs a GUID and optionally hexadecimal data");
    b.MediaVendor(*guid, *data);
  } else {
    *error = "unknown node kind \"" + kind +
             "\" (PciRoot, Pci, MemoryMapped, Fv, FvFile, Offset, Sata, USB, HD, MAC, VenMedia or a \\file path)";
    return false;
  }
  return true;
}

}  // namespace

// `why` carries both the reason and the outcome: empty means success. On failure `path` is left
// untouched, and `error` may be null, which is why ParseNode gets the local string.
// "PciRoot(0)/Pci(0x1F,2)" gives 12 + 6 bytes of nodes and a 4-byte end node, 22 in all.
bool ParseDevicePathText(const std::string& text, std::vector<uint8_t>* path, std::string* error) {
  std::string why;
  DevicePathBuilder b;
  if (text.empty()) why = "an empty device path";
  for (const std::string& node : why.empty() ? Split(text, '/') : std::vector<std::string>()) {
    if (!ParseNode(node, b, &why)) break;
  }
  if (!why.empty()) {
    if (error != nullptr) *error = why;
    return false;
  }
  *path = b.Bytes();
  return true;
}

}  // namespace emu
