// Image origin: every classifier on the cases that decide it, the trust of firmware volumes
// (descriptors, parents, extraction HOBs, cycles), and malformed paths.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/services/block_device.h"
#include "platform/services/load_file_source.h"
#include "platform/services/pci_io_device.h"
#include "platform/services/volume_device.h"
#include "security/image_origin.h"
#include "tests/security/fv_descriptor_hob.h"
#include "tests/security/security_fixture.h"
#include "tests/support/device_path_test_support.h"

namespace {

using emu::DevicePathBuilder;
using sectest::Dp;

// Builds emulated volumes, disks, PCI devices and load-file sources, then asks the driver where an
// image at a given device path comes from. Descriptor rows and volume HOBs go into the fixture's
// HOB list before Enter; the driver then loads the descriptor table and starts watching for new
// volumes, and what the watch trusts ends up in a list. Tests compare three views of that state:
// the origin of a path, the trust of a single handle, and membership in the list. The
// descriptor-table tests swap in separate cores or publish a table by hand to check how it is
// found and copied.
constexpr EFI_GUID kTrusted = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID kUntrusted = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};
constexpr EFI_GUID kNested = {0x33333333, 0x3333, 0x3333, {3, 3, 3, 3, 3, 3, 3, 3}};
constexpr EFI_GUID kFile = {0x44444444, 0x4444, 0x4444, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kOther = {0x55555555, 0x5555, 0x5555, {5, 5, 5, 5, 5, 5, 5, 5}};
// One mebibyte, so the last byte inside the window is 0x7F0FFFFF and the first one outside is
// 0x7F100000.
constexpr uint64_t kFlashWindowBase = 0x7F000000, kFlashWindowLength = 0x100000;

class ImageOriginTest : public sectest::SecurityFixture {
 protected:
  // Descriptors: kTrusted by name, the flash range by address (both trusted), kUntrusted not.
  void Start() {
    sectest::AddDescriptorTable(hobs,
                                {{kTrusted, 0, 0, FV_DESC_TRUSTED},
                                 {kOther, kFlashWindowBase, static_cast<uint32_t>(kFlashWindowLength), FV_DESC_TRUSTED},
                                 {kUntrusted, 0, 0, 0}});
    ASSERT_EQ(Enter(), EFI_SUCCESS);
    LoadFvDescriptorTable();
    StartFirmwareVolumeWatch();
  }
  EFI_HANDLE Volume(std::vector<uint8_t> path, EFI_HANDLE parent = nullptr) {
    emu::VolumeDeviceConfig config;
    config.devicePath = std::move(path);
    config.parent = parent;
    return emu::InstallVolumeDevice(core, config).handle;
  }
  EFI_HANDLE Pci(std::vector<uint8_t> path, bool embedded, EFI_STATUS attributes = EFI_SUCCESS) {
    emu::PciIoDeviceConfig config;
    config.devicePath = std::move(path);
    config.embeddedRom = embedded;
    config.attributesStatus = attributes;
    return emu::InstallPciIoDevice(core, config);
  }
  EFI_HANDLE Disk(std::vector<uint8_t> path, bool removable, bool io, bool io2) {
    emu::BlockDeviceConfig config;
    config.devicePath = std::move(path);
    config.removable = removable;
    config.blockIo = io;
    config.blockIo2 = io2;
    return emu::InstallBlockDevice(core, config);
  }
};

DevicePathBuilder FvPath(const EFI_GUID& name) { return DevicePathBuilder().Fv(name); }
std::vector<uint8_t> FlashPath() {
  // The node stores an inclusive end address, hence the minus one: 0x7F000000 to 0x7F0FFFFF.
  return DevicePathBuilder().MemoryMapped(11, kFlashWindowBase, kFlashWindowBase + kFlashWindowLength - 1).Bytes();
}
std::vector<uint8_t> GpuPath() { return DevicePathBuilder().PciRoot(0).Pci(2, 0).Bytes(); }
std::vector<uint8_t> CardPath() { return DevicePathBuilder().PciRoot(0).Pci(0x1C, 0).Pci(0, 0).Bytes(); }
std::vector<uint8_t> SataPath() { return DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(0, 0xFFFF, 0).Bytes(); }
std::vector<uint8_t> UsbPath() { return DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(2, 0).Bytes(); }
// The optional data lengthens the vendor node. A node with the right GUID but extra data is not
// accepted as the built-in source.
std::vector<uint8_t> BuiltIn(const std::vector<uint8_t>& data = {}) {
  return DevicePathBuilder().MediaVendor(BuiltInLoadFileNodeGuid, data).Bytes();
}

TEST_F(ImageOriginTest, EachClassifierDecidesByTheFirstNodeItKnows) {
  Start();
  Volume(FvPath(kTrusted).Bytes());
  Volume(FvPath(kUntrusted).Bytes());
  Volume(FvPath(kTrusted).Fv(kNested).Bytes());
  Volume(FlashPath());
  Pci(GpuPath(), true);
  Pci(CardPath(), false);
  Pci(DevicePathBuilder().PciRoot(0).Pci(3, 0).Bytes(), true, EFI_DEVICE_ERROR);
  Disk(SataPath(), false, true, false);
  Disk(UsbPath(), true, false, true);
  emu::InstallLoadFileSource(core, BuiltIn(), {1, 2, 3});
  emu::InstallLoadFileSource(core, DevicePathBuilder().MediaVendor(kOther).Bytes(), {1});
  ASSERT_EQ(TrustedFvCount(), 3u);  // kTrusted, the volume nested in it, the flash volume

  struct Row {
    const char* what;
    std::vector<uint8_t> path;
    ImageOrigin origin;
  } rows[] = {
      {"file in a trusted volume", FvPath(kTrusted).FvFile(kFile).Bytes(), IMAGE_ORIGIN_FV},
      {"file in an untrusted volume", FvPath(kUntrusted).FvFile(kFile).Bytes(), IMAGE_ORIGIN_UNKNOWN},
      {"extra node after the file", FvPath(kTrusted).FvFile(kFile).Pci(1, 0).Bytes(), IMAGE_ORIGIN_UNKNOWN},
      {"volume node without a file", FvPath(kTrusted).Bytes(), IMAGE_ORIGIN_UNKNOWN},
      {"two nested volume nodes, then the file", FvPath(kTrusted).Fv(kNested).FvFile(kFile).Bytes(), IMAGE_ORIGIN_FV},
      {"volume of no handle", FvPath(kOther).FvFile(kFile).Bytes(), IMAGE_ORIGIN_UNKNOWN},
      {"memory-mapped trusted volume", DevicePathBuilder(FlashPath()).FvFile(kFile).Bytes(), IMAGE_ORIGIN_FV},
      {"embedded option ROM", DevicePathBuilder(GpuPath()).Offset(0, 0xFFFF).Bytes(), IMAGE_ORIGIN_FV},
      {"card option ROM", DevicePathBuilder(CardPath()).Offset(0, 0xFFFF).Bytes(), IMAGE_ORIGIN_OPTION_ROM},
      {"option ROM with a node after it", DevicePathBuilder(CardPath()).Offset(0, 0xFF).Pci(0, 0).Bytes(),
       IMAGE_ORIGIN_UNKNOWN},
      {"option ROM whose attributes fail", DevicePathBuilder().PciRoot(0).Pci(3, 0).Offset(0, 1).Bytes(),
       IMAGE_ORIGIN_UNKNOWN},
      {"option ROM range on no PCI device", DevicePathBuilder().PciRoot(0).Pci(9, 0).Offset(0, 1).Bytes(),
       IMAGE_ORIGIN_UNKNOWN},
      {"file on a fixed disk (Block I/O)", DevicePathBuilder(SataPath()).File(u"\\a.efi").Bytes(), IMAGE_ORIGIN_FIXED},
      {"file on a removable disk (Block I/O 2)", DevicePathBuilder(UsbPath()).File(u"\\a.efi").Bytes(),
       IMAGE_ORIGIN_REMOVABLE},
      {"file on no block device", DevicePathBuilder().PciRoot(0).Pci(8, 0).File(u"\\a.efi").Bytes(),
       IMAGE_ORIGIN_UNKNOWN},
      {"MAC address node before a volume node",
       DevicePathBuilder().PciRoot(0).Mac({1, 2, 3, 4, 5, 6}, 1).Fv(kTrusted).FvFile(kFile).Bytes(),
       IMAGE_ORIGIN_REMOVABLE},
      {"built-in load-file source", BuiltIn(), IMAGE_ORIGIN_FV},
      {"built-in source with one file node", DevicePathBuilder(BuiltIn()).FvFile(kFile).Bytes(), IMAGE_ORIGIN_FV},
      {"built-in source with two file nodes", DevicePathBuilder(BuiltIn()).FvFile(kFile).FvFile(kFile).Bytes(),
       IMAGE_ORIGIN_UNKNOWN},
      {"vendor node of another GUID", DevicePathBuilder().MediaVendor(kOther).Bytes(), IMAGE_ORIGIN_UNKNOWN},
      {"built-in vendor node with data", BuiltIn({1, 2, 3, 4}), IMAGE_ORIGIN_UNKNOWN},
      {"built-in vendor node not first", DevicePathBuilder().PciRoot(0).MediaVendor(BuiltInLoadFileNodeGuid).Bytes(),
       IMAGE_ORIGIN_UNKNOWN},
      {"nothing recognised", DevicePathBuilder().PciRoot(0).Pci(1, 0).Bytes(), IMAGE_ORIGIN_UNKNOWN},
      {"empty path", DevicePathBuilder().Bytes(), IMAGE_ORIGIN_UNKNOWN},
  };
  for (const Row& row : rows) EXPECT_EQ(ClassifyImageOrigin(Dp(row.path)), row.origin) << row.what;
  EXPECT_EQ(ClassifyImageOrigin(nullptr), IMAGE_ORIGIN_UNKNOWN);
}

TEST_F(ImageOriginTest, VolumesInstalledBeforeTheWatchOrAfterReadyToBootAreNotTrusted) {
  sectest::AddDescriptorTable(hobs, {{kTrusted, 0, 0, FV_DESC_TRUSTED}, {kNested, 0, 0, FV_DESC_TRUSTED}});
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  LoadFvDescriptorTable();
  const EFI_HANDLE early = Volume(FvPath(kTrusted).Bytes());
  StartFirmwareVolumeWatch();
  EXPECT_EQ(TrustedFvCount(), 0u);
  EXPECT_TRUE(IsTrustedFvHandle(early));  // trusted by its descriptor, but never listed
  // Ready to boot ends the watch. The kNested volume that follows has a trusted descriptor but is
  // not listed, and its file classifies as unknown: the classifier goes by the list, not by a
  // fresh look at the descriptors.
  core.SignalEventGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  Volume(FvPath(kNested).Bytes());
  EXPECT_EQ(TrustedFvCount(), 0u);
  EXPECT_EQ(ClassifyImageOrigin(Dp(FvPath(kNested).FvFile(kFile).Bytes())), IMAGE_ORIGIN_UNKNOWN);
}

TEST_F(ImageOriginTest, ManyTrustedVolumesGrowTheList) {
  std::vector<sectest::DescriptorRow> rows;
  // The first GUID field runs from 0xA0000000 to 0xA0000018, giving 25 distinct names with one
  // trusted descriptor each. The count at the end shows that no entry is lost when the list has to
  // grow.
  for (uint32_t i = 0; i < 25; ++i) rows.push_back({{0xA0000000u + i, 0, 0, {}}, 0, 0, FV_DESC_TRUSTED});
  sectest::AddDescriptorTable(hobs, rows);
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  LoadFvDescriptorTable();
  StartFirmwareVolumeWatch();
  for (const auto& row : rows) Volume(FvPath(row.name).Bytes());
  EXPECT_EQ(TrustedFvCount(), 25u);
}

// Trust of one volume handle by its descriptors, its parent, and the HOBs of extracted volumes.
TEST_F(ImageOriginTest, TrustFollowsDescriptorsParentsAndExtractionHobs) {
  // The volumes are installed before Enter because the HOBs further down need their base
  // addresses, which are known only after installation. No watch is started, so this test is about
  // single handles and not the list.
  const EFI_HANDLE container = Volume(FvPath(kTrusted).Bytes());
  const EFI_HANDLE child = Volume(FvPath(kNested).Bytes(), container);
  const EFI_HANDLE untrustedParent = Volume(FvPath(kUntrusted).Bytes());
  // The descriptor names the volume's last node as untrusted: not trusted, even with a trusted
  // parent; named by an earlier node only, the search goes on.
  const EFI_HANDLE lastUntrusted = Volume(FvPath(kOther).Fv(kUntrusted).Bytes(), container);
  const EFI_HANDLE earlierUntrusted = Volume(FvPath(kUntrusted).Fv(kFile).Bytes(), container);
  const EFI_HANDLE underUntrusted = Volume(FvPath(kOther).Bytes(), untrustedParent);
  // One config is reused for five volumes, and settings carry over from one to the next. The
  // length stays 0x30000 throughout; the address failure is cleared again before the block
  // protocol is removed, so the last two volumes have one defect each.
  emu::VolumeDeviceConfig extractedConfig;
  extractedConfig.devicePath = FvPath({0x66666666, 0, 0, {6}}).Bytes();
  extractedConfig.length = 0x30000;
  const emu::VolumeDevice extracted = emu::InstallVolumeDevice(core, extractedConfig);
  extractedConfig.devicePath = FvPath({0x77777777, 0, 0, {7}}).Bytes();
  const emu::VolumeDevice notExtracted = emu::InstallVolumeDevice(core, extractedConfig);
  extractedConfig.devicePath = FvPath({0x88888888, 0, 0, {8}}).Bytes();
  const emu::VolumeDevice byFv2 = emu::InstallVolumeDevice(core, extractedConfig);
  extractedConfig.devicePath = FvPath({0x99999999, 0, 0, {9}}).Bytes();
  extractedConfig.failPhysicalAddress = true;
  const emu::VolumeDevice noAddress = emu::InstallVolumeDevice(core, extractedConfig);
  extractedConfig.failPhysicalAddress = false;
  extractedConfig.blockProtocol = false;
  const emu::VolumeDevice noBlock = emu::InstallVolumeDevice(core, extractedConfig);

  sectest::AddDescriptorTable(hobs, {{kTrusted, 0, 0, FV_DESC_TRUSTED}, {kUntrusted, 0, 0, 0}});
  hobs.AddFv3(extracted.base, 0x30000, 0, true, kTrusted, kFile);
  hobs.AddFv3(notExtracted.base, 0x30000, 0, false, kTrusted, kFile);  // the flag clear: ignored
  hobs.AddFv3(byFv2.base, 0x30001, 0, true, kTrusted, kFile);          // length differs: ignored
  // The FV3 HOB above gives 0x30001 for a volume of 0x30000 bytes and is passed over. This FV2 HOB
  // has the same base and the exact length, so the search falls through to it and finds the
  // trusted container.
  hobs.AddFv2(byFv2.base, 0x30000, kTrusted, kFile);
  // The HOB would match, but the volume cannot report its address, so there is nothing to compare
  // with it.
  hobs.AddFv2(noAddress.base, 0x30000, kTrusted, kFile);
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  LoadFvDescriptorTable();

  struct Row {
    const char* what;
    EFI_HANDLE volume;
    bool trusted;
  } rows[] = {
      {"named by a trusted descriptor", container, true},
      {"parent trusted", child, true},
      {"last node names an untrusted descriptor", lastUntrusted, false},
      {"earlier node untrusted, parent trusted", earlierUntrusted, true},
      {"parent untrusted", underUntrusted, false},
      {"extracted from a trusted volume (FV3)", extracted.handle, true},
      {"FV3 without the extracted flag", notExtracted.handle, false},
      {"FV2 of a trusted volume", byFv2.handle, true},
      {"no physical address", noAddress.handle, false},
      {"no block protocol", noBlock.handle, false},
      {"not a volume", core.CoreImageHandle(), false},
  };
  // The result is a BOOLEAN byte; comparing it with 0 makes it a bool that can be matched with the
  // row.
  for (const Row& row : rows) EXPECT_EQ(IsTrustedFvHandle(row.volume) != 0, row.trusted) << row.what;
  EXPECT_EQ(FindFvHandleByName(&kTrusted), container);
  // kFile is the second node of that volume's path, behind kUntrusted, so the lookup does not stop
  // at the first node. The HOBs also mention kFile, but they are no handles.
  EXPECT_EQ(FindFvHandleByName(&kFile), earlierUntrusted);
  EXPECT_EQ(FindFvHandleByName(&kFile) != nullptr, true);
  const EFI_GUID nowhere = {0xDEAD, 0, 0, {}};
  EXPECT_EQ(FindFvHandleByName(&nowhere), nullptr);
}

// An address descriptor covers [base, base + length): a volume that starts on the range's last byte
// is trusted by it, one that starts on the byte after the range is not.
TEST_F(ImageOriginTest, AnAddressDescriptorCoversItsRangeButNotTheByteAfterIt) {
  Start();
  struct Row {
    uint64_t start;
    bool trusted;
  } rows[] = {{kFlashWindowBase, true},
              {kFlashWindowBase + kFlashWindowLength - 1, true},
              {kFlashWindowBase + kFlashWindowLength, false},
              {kFlashWindowBase - 1, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.start);
    // Volumes are 0x1000 bytes long, so the one starting at 0x7F0FFFFF runs far past the window
    // and is still trusted, while the one starting at 0x7EFFFFFF overlaps the window and is not.
    // The start address alone decides.
    const EFI_HANDLE volume = Volume(DevicePathBuilder().MemoryMapped(11, row.start, row.start + 0xFFF).Bytes());
    EXPECT_EQ(IsTrustedFvHandle(volume) != 0, row.trusted);
    // Start has the watch running, so the list must agree with the direct judgement for each
    // volume.
    EXPECT_EQ(IsInTrustedFvList(volume), row.trusted);
  }
}

TEST_F(ImageOriginTest, VolumesNamingEachOtherAsParentsEndUntrusted) {
  // A names B as parent and B names A: the blocks are patched after both exist.
  const EFI_HANDLE a = Volume(FvPath(kNested).Bytes());
  const EFI_HANDLE b = Volume(FvPath(kOther).Bytes(), a);
  void* blockA = nullptr;
  ASSERT_EQ(core.BootServices()->HandleProtocol(a, &EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, &blockA), EFI_SUCCESS);
  // The parent of a can be set only now, since b did not exist when a was installed. Following
  // parents leads from a to b and back to a; the walk has to notice this and give up, or the test
  // would not finish.
  static_cast<EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL*>(blockA)->ParentHandle = b;
  // And a volume whose FV3 HOB says it was extracted from itself.
  emu::VolumeDeviceConfig self;
  self.devicePath = FvPath(kUntrusted).Bytes();
  const emu::VolumeDevice selfVolume = emu::InstallVolumeDevice(core, self);
  // The HOB says that the volume named kUntrusted was extracted from the volume named kUntrusted,
  // so the search for its container arrives at the same handle again.
  hobs.AddFv3(selfVolume.base, self.length, 0, true, kUntrusted, kFile);
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  LoadFvDescriptorTable();
  EXPECT_FALSE(IsTrustedFvHandle(a));
  EXPECT_FALSE(IsTrustedFvHandle(b));
  EXPECT_FALSE(IsTrustedFvHandle(selfVolume.handle));
}

// Paths whose defect lies within their own bytes are placed so that they end where readable
// memory ends: a classifier that reads past them faults the test. A path that runs on past its
// buffer (no end node, a length beyond the buffer) cannot be told from a longer path by anyone
// who is not given its size, so those are followed by four zero bytes: the next node header the
// walk reads, which is malformed (length 0).
TEST_F(ImageOriginTest, MalformedPathsAreUnknownAndNeverReadPastTheirEnd) {
  Start();
  Volume(FvPath(kTrusted).Bytes());
  Disk(SataPath(), false, true, false);
  using dptest::Bytes;
  // Passing false leaves out the end node, so the pieces can be joined into one path and closed,
  // or left open, by the row.
  const Bytes fvNode = DevicePathBuilder().Fv(kTrusted).Bytes(false);
  const Bytes fileNode = DevicePathBuilder().FvFile(kFile).Bytes(false);
  const Bytes good = DevicePathBuilder().Fv(kTrusted).FvFile(kFile).Bytes();
  // The same two nodes with a proper end classify as firmware, so the unknown results below come
  // from the defects and not from the ingredients.
  ASSERT_EQ(ClassifyImageOrigin(Dp(good)), IMAGE_ORIGIN_FV);
  // guarded marks the rows whose defect lies inside their own bytes. In the last row the node
  // claims 24 bytes but has 4 of header and 16 of data; the walk therefore lands 4 bytes into the
  // 8 zeros behind it, where the 4 remaining bytes form a header of length 0.
  struct Row {
    const char* what;
    Bytes path;
    bool guarded;
  } rows[] = {
      {"node length below its header",
       dptest::Cat({fvNode, dptest::NodeWithLength(4, 6, 3, dptest::Zeros(16)), dptest::EndNode()}), true},
      {"node length zero", dptest::Cat({dptest::NodeWithLength(4, 7, 0, dptest::Zeros(16)), dptest::EndNode()}), true},
      {"end node longer than its header", dptest::Cat({fvNode, fileNode, {0x7F, 0xFF, 8, 0}}), true},
      {"end node shorter than its header", dptest::Cat({fvNode, fileNode, {0x7F, 0xFF, 2, 0}}), true},
      {"file-path node without its NUL",
       dptest::Cat({DevicePathBuilder(SataPath()).Bytes(false), dptest::Node(4, 4, dptest::Utf16(u"\\a.efi")),
                    dptest::EndNode()}),
       true},
      {"file-path node of odd length",
       dptest::Cat({DevicePathBuilder(SataPath()).Bytes(false), dptest::Node(4, 4, {'a', 0, 0}), dptest::EndNode()}),
       true},
      {"no end node", dptest::Cat({fvNode, fileNode, dptest::Zeros(4)}), false},
      {"node length past the buffer",
       dptest::Cat({dptest::NodeWithLength(4, 7, 24, dptest::Zeros(16)), dptest::Zeros(8)}), false},
  };
  dptest::GuardedBuffer guard;
  for (const Row& row : rows) {
    Bytes bytes = row.path;
    if (!row.guarded) ASSERT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), dptest::Zeros(4));
    EXPECT_EQ(ClassifyImageOrigin(guard.Place(bytes)), IMAGE_ORIGIN_UNKNOWN) << row.what;
    // Before the end of DXE such an image is refused and not recorded.
    EXPECT_EQ(DeferImageIfEarly(guard.Place(bytes), kFalse), EFI_ACCESS_DENIED) << row.what;
  }
  // Checked after all rows: a malformed path is refused like any early image but leaves no entry
  // behind.
  EXPECT_EQ(DeferredImageCount(), 0u);
}

// One way of filling a HOB list, with the number of descriptors the driver should end up with and
// whether it should publish a copy. The two results are separate: a table without slots is valid
// and gets published, yet yields no descriptors.
struct TableCase {
  const char* what;
  std::function<void(emu::HobListBuilder&)> add;
  size_t descriptors;
  bool republished;
};

TEST_F(ImageOriginTest, DescriptorTableIsCopiedOnlyWhenItsLengthsFitAndRepublishedFromTheHob) {
  const std::vector<sectest::DescriptorRow> two = {{kTrusted, 0x1000, 0x2000, FV_DESC_TRUSTED},
                                                   {kUntrusted, 0x5000, 0x100, 0}};
  const TableCase cases[] = {
      {"40-byte entries in 48-byte slots", [&](auto& h) { sectest::AddDescriptorTable(h, two); }, 2, true},
      {"odd entry size and stride", [&](auto& h) { sectest::AddDescriptorTable(h, two, 45, 61); }, 2, true},
      {"entries shorter than the fields read", [&](auto& h) { sectest::AddDescriptorTable(h, two, 39, 48); }, 0, false},
      {"entries that overrun their slot", [&](auto& h) { sectest::AddDescriptorTable(h, two, 48, 50); }, 0, false},
      {"zero stride", [&](auto& h) { sectest::AddDescriptorTable(h, two, 40, 0); }, 0, false},
      {"stride below the slot header", [&](auto& h) { sectest::AddDescriptorTable(h, two, 40, 4); }, 0, false},
      {"table shorter than its header", [&](auto& h) { h.AddGuid(kFvDescriptorTableGuid, "\0\0\0\0\0\0\0\0", 8); }, 0,
       false},
      {"no slots", [&](auto& h) { sectest::AddDescriptorTable(h, {}); }, 0, true},
      {"no table", [](auto&) {}, 0, false},
  };
  for (const TableCase& c : cases) {
    sectest::ResetDriverState();
    emu::Core fresh;  // a HOB list of its own
    gBootServices = fresh.BootServices();
    gSystemTable = fresh.SystemTable();
    emu::HobListBuilder h;
    c.add(h);
    fresh.InstallHobList(h);
    ResetHobListCache();
    LoadFvDescriptorTable();
    EXPECT_EQ(FvDescriptorCount(), c.descriptors) << c.what;
    void* published = fresh.FindConfigurationTable(kFvDescriptorTableGuid);
    EXPECT_EQ(published != nullptr, c.republished) << c.what;
    if (published != nullptr) {
      const EFI_HOB_GENERIC_HEADER* hob = FindGuidHob(&kFvDescriptorTableGuid);
      ASSERT_NE(hob, nullptr);
      EXPECT_EQ(std::memcmp(published, hob, hob->HobLength), 0) << c.what;
      const bool runtime = [&] {
        for (const auto& a : fresh.LiveAllocations())
          if (a.address == reinterpret_cast<uint64_t>(published)) return a.type == EfiRuntimeServicesData;
        return false;
      }();
      EXPECT_TRUE(runtime) << c.what;
    }
    if (c.descriptors == 2) {
      FvDescriptor d;
      ASSERT_TRUE(FvDescriptorAt(1, &d));
      EXPECT_TRUE(GuidEquals(d.Name, kUntrusted));
      EXPECT_EQ(d.Base, 0x5000u);
      EXPECT_EQ(d.Length, 0x100u);
      EXPECT_EQ(d.Flags, 0u);
    }
    sectest::ResetDriverState();
    EXPECT_TRUE(fresh.Faults().empty()) << c.what;
  }
  gBootServices = core.BootServices();
  gSystemTable = core.SystemTable();
}

TEST_F(ImageOriginTest, ATablePublishedAlreadyIsReadAndNotPublishedAgain) {
  const std::vector<uint8_t> data = sectest::DescriptorTableData({{kTrusted, 0, 0, FV_DESC_TRUSTED}});
  // A complete HOB built by hand: type at 0, length at 2, GUID at 8, data from 24. One row makes
  // 16 + 48 bytes of data, so the length field says 88.
  std::vector<uint8_t> table(24 + data.size(), 0);
  const UINT16 length = static_cast<UINT16>(table.size());
  table[0] = EFI_HOB_TYPE_GUID_EXTENSION;
  std::memcpy(&table[2], &length, 2);
  std::memcpy(&table[8], &kFvDescriptorTableGuid, 16);
  std::memcpy(&table[24], data.data(), data.size());
  void* copy = core.AllocatePoolHost(EfiRuntimeServicesData, table.size());
  std::memcpy(copy, table.data(), table.size());
  core.InstallConfigurationTable(kFvDescriptorTableGuid, copy);
  sectest::AddDescriptorTable(hobs, {{kUntrusted, 0, 0, 0}, {kOther, 0, 0, 0}});  // not read
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  // Counted just before the load. An unchanged number afterwards shows that no table was
  // installed, and one descriptor instead of two shows which table was read.
  const size_t tableEvents = core.TableEvents().size();
  LoadFvDescriptorTable();
  EXPECT_EQ(FvDescriptorCount(), 1u);
  EXPECT_EQ(core.TableEvents().size(), tableEvents);
}

TEST_F(ImageOriginTest, OutOfPoolForTheCopyLeavesNoDescriptorsAndNothingPublished) {
  sectest::AddDescriptorTable(hobs, {{kTrusted, 0, 0, FV_DESC_TRUSTED}});
  ASSERT_EQ(Enter(), EFI_SUCCESS);
  // Armed after Enter, so the failure hits the first allocation of the load and not one made while
  // the driver starts.
  core.FailAllocation(1);
  LoadFvDescriptorTable();
  EXPECT_EQ(FvDescriptorCount(), 0u);
  EXPECT_EQ(core.FindConfigurationTable(kFvDescriptorTableGuid), nullptr);
}

}  // namespace
