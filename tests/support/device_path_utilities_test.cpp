// Tests of the device path utilities: validation of malformed paths from outside (also at the
// edge of accessible memory and against a size bound), size, copy, append, append of a node, the
// path of a handle, and the handling of pool exhaustion.
#include "support/device_path_utilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/frame/pool.h"
#include "tests/support/device_path_test_support.h"

namespace {

using namespace dptest;

const Bytes kPci = Node(0x01, 0x01, {0x02, 0x1F});                                // 6 bytes
const Bytes kAcpi = Node(0x02, 0x01, Cat({U32(0x0A0341D0), U32(0)}));             // 12 bytes
const Bytes kFile = Node(0x04, 0x04, Utf16(std::u16string(u"\\A.EFI") + u'\0'));  // 18 bytes

// Copies exactly the given number of bytes without looking at the node lengths, so the caller must
// pass a size that is really readable at the path.
Bytes ToBytes(const EFI_DEVICE_PATH_PROTOCOL* path, size_t size) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(path);
  return Bytes(p, p + size);
}

// ---------------------------------------------------------------------------------------------
// Validation and size.

struct ValidationCase {
  const char* name;
  Bytes path;
  bool wellFormed;
  // 0 for each malformed path; a well-formed one is never below 4, the size of its end node.
  UINTN size;  // DevicePathByteSize
};

// Path adds the closing end node, so "two nodes" is 12 + 6 + 4 = 22; rows built with Cat spell out
// their own ending. The end-of-instance node (0x7F, 0x01) does not stop the walk: 12 + 4 + 12 + 4
// = 32. Lengths below 4 cannot cover the header, and a step of 0 would never leave the node. In
// the odd length 5 row the two last bytes are the high byte of the length and the single data
// byte, so a check for two zero bytes alone would accept it.
std::vector<ValidationCase> ValidationCases() {
  return {
      {"end node alone", EndNode(), true, 4},
      {"two nodes", Path({kAcpi, kPci}), true, 22},
      {"instances", Path({kAcpi, EndInstanceNode(), kAcpi}), true, 32},
      {"file path with its NUL", Path({kFile}), true, 22},
      {"length 0", Path({NodeWithLength(0x01, 0x01, 0, {0x02, 0x1F})}), false, 0},
      {"length 1", Path({NodeWithLength(0x01, 0x01, 1, {0x02, 0x1F})}), false, 0},
      {"length 2", Path({NodeWithLength(0x01, 0x01, 2, {0x02, 0x1F})}), false, 0},
      {"length 3", Path({NodeWithLength(0x01, 0x01, 3, {0x02, 0x1F})}), false, 0},
      {"length 0 after a good node", Path({kAcpi, NodeWithLength(0x03, 0x05, 0, {})}), false, 0},
      {"end node of length 5", Cat({kAcpi, {0x7F, 0xFF, 5, 0, 0}}), false, 0},
      {"end node of length 3", Cat({kAcpi, {0x7F, 0xFF, 3, 0}}), false, 0},
      {"end-of-instance node of length 2", Cat({kAcpi, {0x7F, 0x01, 2, 0}, EndNode()}), false, 0},
      {"file path without its NUL", Path({Node(0x04, 0x04, Utf16(u"\\A.EFI"))}), false, 0},
      {"file path of header only", Path({Node(0x04, 0x04, {})}), false, 0},
      // Both last bytes zero, but the name is no whole number of UTF-16 characters.
      {"file path of odd length 5", Path({Node(0x04, 0x04, {0x00})}), false, 0},
      {"file path of odd length 7", Path({Node(0x04, 0x04, {'A', 0x00, 0x00})}), false, 0},
      {"file path holding only the NUL", Path({Node(0x04, 0x04, {0x00, 0x00})}), true, 10},
      // Only the file-path node carries a terminated name.
      {"media vendor node ending in data", Path({Node(0x04, 0x03, Cat({Zeros(16), {'A'}}))}), true, 25},
  };
}

TEST(DevicePathValidationTest, TableOfPaths) {
  for (const ValidationCase& c : ValidationCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DevicePathIsWellFormed(Dp(c.path)), c.wellFormed ? kTrue : kFalse);
    // Size is checked on malformed rows too: it must validate the whole path and give 0, not the
    // bytes counted up to the bad node.
    EXPECT_EQ(DevicePathByteSize(Dp(c.path)), c.size);
  }
}

TEST(DevicePathValidationTest, NullPath) {
  EXPECT_EQ(DevicePathIsWellFormed(nullptr), kFalse);
  // A nonzero bound does not make a null path readable; the null check has to come before any use
  // of the bound.
  EXPECT_EQ(DevicePathIsWellFormed(nullptr, 100), kFalse);
  EXPECT_EQ(DevicePathByteSize(nullptr), 0u);
}

TEST(DevicePathValidationTest, LoneEndNodeConstant) {
  EXPECT_EQ(DevicePathByteSize(&gEndEntireDevicePath), 4u);
  EXPECT_EQ(ToBytes(&gEndEntireDevicePath, 4), EndNode());
}

// The walk never reads a byte beyond the bound it is given: each path sits at the very end of
// accessible memory, with the bound equal to its size.
TEST(DevicePathValidationTest, SizeBoundIsNeverCrossed) {
  // Each broken row stops the walk at a different read. With two bytes of an end node left, type
  // and subtype are readable but the length is not. The over-long node claims 0x40 = 64 bytes
  // where 5 remain. The file path claims 8 where 6 remain, so looking for its NUL at offsets 6 and
  // 7 before comparing length and bound would cross the edge.
  struct BoundCase {
    const char* name;
    Bytes bytes;
    bool wellFormed;
  };
  const std::vector<BoundCase> cases = {
      {"complete path", Path({kAcpi, kPci, kFile}), true},
      {"end node missing", Cat({kAcpi, kPci}), false},
      {"end node cut after two bytes", Cat({kAcpi, {0x7F, 0xFF}}), false},
      {"node header cut", Cat({kAcpi, {0x01}}), false},
      {"node longer than what is left", Cat({kAcpi, {0x01, 0x01, 0x40, 0x00, 0x00}}), false},
      {"file path whose length runs past the bound", Cat({kAcpi, {0x04, 0x04, 0x08, 0x00, 'A', 0}}), false},
      {"nothing at all", {}, false},
  };
  GuardedBuffer guard;
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The placement matters as much as the verdict: a read past the bound hits inaccessible memory
    // even if the returned value would have been right.
    EXPECT_EQ(DevicePathIsWellFormed(guard.Place(c.bytes), c.bytes.size()), c.wellFormed ? kTrue : kFalse);
  }
}

TEST(DevicePathValidationTest, SizeBoundCountsTheEndNode) {
  const Bytes path = Path({kAcpi, kPci});  // 22 bytes
  EXPECT_EQ(DevicePathIsWellFormed(Dp(path), 22), kTrue);
  // The bound is an upper limit, not an exact size: the walk has to stop at the end node, since
  // the buffer holds only 22 bytes.
  EXPECT_EQ(DevicePathIsWellFormed(Dp(path), 1000), kTrue);
  // One byte short cuts the end node itself, which needs all 4 of its bytes inside the bound.
  EXPECT_EQ(DevicePathIsWellFormed(Dp(path), 21), kFalse);
  EXPECT_EQ(DevicePathIsWellFormed(Dp(path), 18), kFalse);  // the end node would start at the bound
  // The temporary from EndNode() lives until the end of the full expression, which covers the call
  // reading it.
  EXPECT_EQ(DevicePathIsWellFormed(Dp(EndNode()), 4), kTrue);
  EXPECT_EQ(DevicePathIsWellFormed(Dp(EndNode()), 3), kFalse);
  EXPECT_EQ(DevicePathIsWellFormed(Dp(EndNode()), 0), kFalse);
}

// ---------------------------------------------------------------------------------------------
// Copy, append, append of a node.

class DevicePathCopyTest : public PoolFixture {
 protected:
  // Takes ownership of a result: its bytes (empty for null), freed.
  Bytes Take(EFI_DEVICE_PATH_PROTOCOL* result) {
    // Null becomes an empty Bytes, which equals no path, so a comparison with an expected path
    // fails instead of crashing.
    if (result == nullptr) return {};
    const UINTN size = DevicePathByteSize(result);
    // A non-fatal check: on a malformed result the size is 0, the returned bytes are empty and the
    // buffer is still freed.
    EXPECT_NE(size, 0u) << "result is not a well-formed path";
    Bytes bytes = ToBytes(result, size);
    FreePool(result);
    return bytes;
  }
};

TEST_F(DevicePathCopyTest, CopyIsAnEqualPoolBuffer) {
  const Bytes path = Path({kAcpi, kPci, kFile});
  EFI_DEVICE_PATH_PROTOCOL* copy = DevicePathCopy(Dp(path));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(static_cast<const void*>(copy), static_cast<const void*>(path.data()));
  bool found = false;
  // Looks for a live allocation that starts exactly at the copy. This has to happen before Take,
  // which frees the buffer.
  for (const emu::Allocation& a : core_.LiveAllocations())
    if (a.address == reinterpret_cast<uintptr_t>(copy)) {
      found = true;
      EXPECT_EQ(a.type, EfiBootServicesData);
      // The buffer has no slack: 12 + 6 + 18 + 4 = 40 bytes for this path.
      EXPECT_EQ(a.size, path.size());
    }
  EXPECT_TRUE(found) << "the copy is no pool buffer";
  EXPECT_EQ(Take(copy), path);
}

TEST_F(DevicePathCopyTest, CopyOfNullOrMalformedIsNull) {
  EXPECT_EQ(DevicePathCopy(nullptr), nullptr);
  EXPECT_EQ(DevicePathCopy(Dp(Path({Node(0x04, 0x04, Utf16(u"\\A.EFI"))}))), nullptr);
  EXPECT_EQ(DevicePathCopy(Dp(Path({NodeWithLength(0x01, 0x01, 0, {})}))), nullptr);
  // Refusing a path must leave no pool buffer behind.
  EXPECT_EQ(LiveBuffers(), 0u);
}

TEST_F(DevicePathCopyTest, CopyWhenPoolRunsOutIsNull) {
  const Bytes path = Path({kAcpi});
  core_.FailAllocation(1);
  EXPECT_EQ(DevicePathCopy(Dp(path)), nullptr);
}

TEST_F(DevicePathCopyTest, AppendJoinsAtTheFirstEndNode) {
  const Bytes first = Path({kAcpi, kPci, Node(0x03, 0x05, {1, 0})});  // 12+6+6+4 = 28
  const Bytes second = Path({Node(0x04, 0x01, Zeros(38)), kPci});     // 42+6+4 = 52
  const Bytes joined = Take(DevicePathAppend(Dp(first), Dp(second)));
  EXPECT_EQ(joined, Path({kAcpi, kPci, Node(0x03, 0x05, {1, 0}), Node(0x04, 0x01, Zeros(38)), kPci}));
  EXPECT_EQ(joined.size(), first.size() + second.size() - 4);
}

TEST_F(DevicePathCopyTest, AppendOfSizes24And30Is50Bytes) {
  const Bytes first = Path({Node(0x01, 0x03, Zeros(16))});   // 20 + 4
  const Bytes second = Path({Node(0x04, 0x08, Zeros(22))});  // 26 + 4
  ASSERT_EQ(first.size(), 24u);
  ASSERT_EQ(second.size(), 30u);
  EXPECT_EQ(Take(DevicePathAppend(Dp(first), Dp(second))).size(), 50u);
}

TEST_F(DevicePathCopyTest, AppendWithNullOperands) {
  const Bytes path = Path({kAcpi, kPci});
  const Bytes malformed = Path({NodeWithLength(0x01, 0x01, 2, {})});
  // Null counts as the empty path, so two nulls give a lone end node, not null.
  EXPECT_EQ(Take(DevicePathAppend(nullptr, nullptr)), EndNode());
  EXPECT_EQ(Take(DevicePathAppend(nullptr, Dp(path))), path);
  EXPECT_EQ(Take(DevicePathAppend(Dp(path), nullptr)), path);
  // A null operand does not excuse the other one from validation.
  EXPECT_EQ(DevicePathAppend(nullptr, Dp(malformed)), nullptr);
  EXPECT_EQ(DevicePathAppend(Dp(malformed), nullptr), nullptr);
}

TEST_F(DevicePathCopyTest, AppendWithAMalformedOperandIsNull) {
  const Bytes path = Path({kAcpi});
  // This path does have an end node, but one of length 6, and an end node must be exactly 4 bytes
  // long.
  const Bytes noEnd = Cat({kAcpi, {0x7F, 0xFF, 6, 0, 0, 0}});
  const Bytes badFile = Path({Node(0x04, 0x04, Utf16(u"X"))});
  EXPECT_EQ(DevicePathAppend(Dp(path), Dp(noEnd)), nullptr);
  EXPECT_EQ(DevicePathAppend(Dp(noEnd), Dp(path)), nullptr);
  EXPECT_EQ(DevicePathAppend(Dp(path), Dp(badFile)), nullptr);
  EXPECT_EQ(LiveBuffers(), 0u);
}

TEST_F(DevicePathCopyTest, AppendOfEmptyPaths) {
  const Bytes path = Path({kAcpi});
  // An empty path is neutral on either side: 4 + 4 - 4 leaves one end node.
  EXPECT_EQ(Take(DevicePathAppend(Dp(EndNode()), Dp(EndNode()))), EndNode());
  EXPECT_EQ(Take(DevicePathAppend(Dp(EndNode()), Dp(path))), path);
  EXPECT_EQ(Take(DevicePathAppend(Dp(path), Dp(EndNode()))), path);
}

TEST_F(DevicePathCopyTest, AppendWhenPoolRunsOutIsNull) {
  const Bytes path = Path({kAcpi});
  core_.FailAllocation(1);
  EXPECT_EQ(DevicePathAppend(Dp(path), Dp(path)), nullptr);
}

TEST_F(DevicePathCopyTest, AppendNodeOfTwentyBytesToTheEmptyPath) {
  // The 16 bytes of the GUID follow the 4-byte header; the end node then brings the result to 24.
  const Bytes node = Node(0x04, 0x07, GuidBytes(EFI_HOB_LIST_GUID));  // 20 bytes
  const Bytes result = Take(DevicePathAppendNode(Dp(EndNode()), Dp(node)));
  EXPECT_EQ(result.size(), 24u);
  EXPECT_EQ(result, Path({node}));
}

TEST_F(DevicePathCopyTest, AppendNodeGoesBeforeTheEndNode) {
  EXPECT_EQ(Take(DevicePathAppendNode(Dp(Path({kAcpi})), Dp(kPci))), Path({kAcpi, kPci}));
  // Only the node's own length is taken, not what lies behind it.
  const Bytes nodeAndMore = Cat({kPci, {0xEE, 0xEE, 0xEE}});
  EXPECT_EQ(Take(DevicePathAppendNode(Dp(Path({kAcpi})), Dp(nodeAndMore))), Path({kAcpi, kPci}));
  // A null path is taken as the empty one, so the node ends up alone before an end node.
  EXPECT_EQ(Take(DevicePathAppendNode(nullptr, Dp(kPci))), Path({kPci}));
}

TEST_F(DevicePathCopyTest, AppendNodeWithNullNode) {
  const Bytes path = Path({kAcpi, kPci});
  // With no node to add, the result is still a fresh pool copy that the caller must free, here
  // through Take.
  EXPECT_EQ(Take(DevicePathAppendNode(Dp(path), nullptr)), path);
  EXPECT_EQ(Take(DevicePathAppendNode(nullptr, nullptr)), EndNode());
  // The path is validated even when there is nothing to append.
  EXPECT_EQ(DevicePathAppendNode(Dp(Path({NodeWithLength(0x01, 0x01, 1, {})})), nullptr), nullptr);
}

TEST_F(DevicePathCopyTest, AppendNodeRefusesNodesThatWouldBreakThePath) {
  const Bytes path = Path({kAcpi});
  // These are all the lengths too short for the 4-byte header; the four data bytes keep real
  // memory behind it.
  for (uint16_t length : {0, 1, 2, 3}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(DevicePathAppendNode(Dp(path), Dp(NodeWithLength(0x01, 0x01, length, {0, 0, 0, 0}))), nullptr);
    // A bad node is not treated like a null one: even with a null path the result is null, not a
    // lone end node.
    EXPECT_EQ(DevicePathAppendNode(nullptr, Dp(NodeWithLength(0x01, 0x01, length, {0, 0, 0, 0}))), nullptr);
  }
  // The name lacks its NUL, so appending this node would turn a well-formed path into a malformed
  // one.
  EXPECT_EQ(DevicePathAppendNode(Dp(path), Dp(Node(0x04, 0x04, Utf16(u"AB")))), nullptr);
  EXPECT_EQ(DevicePathAppendNode(Dp(Path({NodeWithLength(0x01, 0x01, 2, {})})), Dp(kPci)), nullptr);
  EXPECT_EQ(LiveBuffers(), 0u);
}

// Both allocations of DevicePathAppendNode (the single-node path, the result) may fail; either
// way the result is null and nothing stays allocated.
TEST_F(DevicePathCopyTest, AppendNodeWhenPoolRunsOut) {
  const Bytes path = Path({kAcpi});
  // With k = 2 the first allocation succeeds, so the single-node path already exists and has to be
  // freed on the way out.
  for (UINT64 k : {1, 2}) {
    SCOPED_TRACE(k);
    core_.FailAllocation(k);
    EXPECT_EQ(DevicePathAppendNode(Dp(path), Dp(kPci)), nullptr);
    // Disarms the fault, so that the next round starts its own count.
    core_.FailAllocation(0);
    EXPECT_EQ(LiveBuffers(), 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// The path of a handle.

TEST_F(DevicePathCopyTest, DevicePathOfHandle) {
  Bytes path = Path({kAcpi, kPci});
  EFI_HANDLE withPath = core_.InstallProtocol(nullptr, EFI_DEVICE_PATH_PROTOCOL_GUID, path.data());
  ASSERT_NE(withPath, nullptr);
  // The very pointer that was installed comes back, not a copy, so it must not go through Take,
  // which would free memory the pool never gave out.
  EXPECT_EQ(static_cast<void*>(DevicePathOfHandle(withPath)), static_cast<void*>(path.data()));

  static int other;
  // This handle is valid but carries another protocol, which separates "no device path here" from
  // the null handle below.
  EFI_HANDLE withoutPath = core_.InstallProtocol(nullptr, EFI_HOB_LIST_GUID, &other);
  ASSERT_NE(withoutPath, nullptr);
  EXPECT_EQ(DevicePathOfHandle(withoutPath), nullptr);
  EXPECT_EQ(DevicePathOfHandle(nullptr), nullptr);
  core_.ClearFaults();  // a null handle may be noted by the core; it is the caller's probe
}

}  // namespace
