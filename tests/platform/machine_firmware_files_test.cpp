// The readers of a machine's firmware files: every length of an SMBIOS table, an ACPI header, a
// /proc/mtrr line and a TCG event log checked, and the log replayed into the PCRs it gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/boards/machine_firmware_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

TEST(MachineFirmwareFiles, AnSmbiosTableSplitsAtItsStringSetsAndEveryBadLengthIsNamed) {
  const Bytes noStrings = {1, 5, 0x10, 0, 0xAA, 0, 0};
  const Bytes withStrings = {2, 4, 0x11, 0, 'a', 0, 'b', 'c', 0, 0};
  const Bytes end = {127, 4, 0xFF, 0xFE, 0, 0};
  std::vector<emu::SmbiosStructureSpan> spans;
  std::string problem;
  ASSERT_TRUE(emu::SplitSmbiosTable(Cat({noStrings, withStrings, end, {9, 9, 9}}), &spans, &problem)) << problem;
  ASSERT_EQ(spans.size(), 2u);  // the end structure and what follows it left out
  EXPECT_EQ(spans[0].size, 7u);
  EXPECT_EQ(spans[0].handle, 0x10);
  EXPECT_EQ(spans[1].offset, 7u);
  EXPECT_EQ(spans[1].size, 10u);
  const struct {
    const char* what;
    Bytes table;
    const char* problem;
  } bad[] = {
      {"a header cut short", Cat({noStrings, {3, 4}}), "the structure at byte 7 is shorter than its 4-byte header"},
      {"a formatted area shorter than the header", {1, 3, 0, 0, 0, 0}, "shorter than its header"},
      {"a formatted area past the end", {1, 40, 0, 0, 0, 0}, "runs past the end of the table"},
      {"strings with no end", {2, 4, 0, 0, 'a', 0, 'b'}, "has no end to its strings"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_FALSE(emu::SplitSmbiosTable(b.table, &spans, &problem));
    EXPECT_NE(problem.find(b.problem), std::string::npos) << problem;
  }
}

TEST(MachineFirmwareFiles, AnAcpiTableIsCheckedAgainstItsNameAndLength) {
  Bytes ssdt(40, 0);
  std::memcpy(ssdt.data(), "SSDT", 4);
  ssdt[4] = 40;
  EXPECT_EQ(emu::AcpiTableProblem("SSDT12", ssdt), "");
  EXPECT_NE(emu::AcpiTableProblem("DSDT", ssdt).find("the signature is \"SSDT\""), std::string::npos);
  EXPECT_NE(emu::AcpiTableProblem("SSDT", Bytes(ssdt.begin(), ssdt.begin() + 38)).find("the file 38"),
            std::string::npos);
  EXPECT_NE(emu::AcpiTableProblem("SSDT", Bytes(10, 0)).find("shorter than the 36-byte header"), std::string::npos);
  EXPECT_NE(emu::AcpiTableProblem("X", ssdt).find("no table name"), std::string::npos);
}

TEST(MachineFirmwareFiles, ProcMtrrLinesGiveRangesInEveryUnit) {
  std::vector<emu::ProcMtrrRange> ranges;
  std::string problem;
  ASSERT_TRUE(
      emu::ParseProcMtrr("reg00: base=0x000000000 (    0MB), size= 2048MB, count=1: write-back\n"
                         "reg03: base=0x0000c0000 (    0MB), size=  256KB, count=1: write-protect\n"
                         "reg07: base=0x400000000 (16384MB), size=    4GB, count=1: uncachable\n",
                         &ranges, &problem))
      << problem;
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0].length, 2048ull << 20);
  EXPECT_EQ(ranges[0].type, 6);
  EXPECT_EQ(ranges[1].reg, 3u);
  EXPECT_EQ(ranges[1].base, 0xC0000u);
  EXPECT_EQ(ranges[1].length, 256ull << 10);
  EXPECT_EQ(ranges[1].type, 5);
  EXPECT_EQ(ranges[2].length, 4ull << 30);
  EXPECT_FALSE(
      emu::ParseProcMtrr("reg00: base=0x0 (0MB), size= 2048MB, count=1: write-sometimes\n", &ranges, &problem));
  EXPECT_NE(problem.find("unknown memory type"), std::string::npos);
  EXPECT_FALSE(emu::ParseProcMtrr("MTRRs are off\n", &ranges, &problem));
  EXPECT_NE(problem.find("line 1"), std::string::npos);
}

// A separator (four zero bytes) in PCR 1: SHA-1 of it is 9069CA78..., and PCR 1 after it is the
// value every TPM shows for a PCR that holds only its separator.
const char kSha1Separator[] = "\x90\x69\xca\x78\xe7\x45\x0a\x28\x51\x73\x43\x1b\x3e\x52\xc5\xc2\x52\x99\xe4\x73";
const char kPcrAfterSeparator[] = "0xb2a83b0ebf2f8374299a5b2bdfc31ea955ad7236";

TEST(MachineFirmwareFiles, ASha1LogReplaysIntoItsPcrsAndACutEventIsNamed) {
  const Bytes digest(kSha1Separator, kSha1Separator + 20);
  const Bytes separator = Cat({Le32(1), Le32(4), digest, Le32(4), Le32(0)});
  const Bytes log = Cat({separator, separator, Bytes(16, 0)});  // trailing zeros end the log
  emu::ReplayedEventLog replayed;
  std::string problem;
  ASSERT_TRUE(emu::ReplayEventLog(Cat({separator}), &replayed, &problem)) << problem;
  EXPECT_FALSE(replayed.cryptoAgile);
  EXPECT_EQ(replayed.events, 1u);
  EXPECT_EQ(replayed.pcrs["sha1"][1], kPcrAfterSeparator);
  ASSERT_TRUE(emu::ReplayEventLog(log, &replayed, &problem)) << problem;
  EXPECT_EQ(replayed.events, 2u);
  EXPECT_NE(replayed.pcrs["sha1"][1], kPcrAfterSeparator);
  EXPECT_FALSE(emu::ReplayEventLog(Bytes(separator.begin(), separator.end() - 1), &replayed, &problem));
  EXPECT_NE(problem.find("runs past the end of the log"), std::string::npos);
}

TEST(MachineFirmwareFiles, ACryptoAgileLogNamesADigestItsHeaderDoesNotList) {
  // The header: "Spec ID Event03", class, version, uintn size, one algorithm (SHA-1, 20 bytes).
  Bytes header(16, 0);
  std::memcpy(header.data(), "Spec ID Event03", 16);
  header = Cat({header, Le32(0), {0, 2, 0, 2}, Le32(1), {4, 0, 20, 0}, {0}});
  const Bytes first = Cat({Le32(0), Le32(3), Bytes(20, 0), Le32(static_cast<uint32_t>(header.size())), header});
  const Bytes digest(kSha1Separator, kSha1Separator + 20);
  const Bytes sha1Event = Cat({Le32(1), Le32(4), Le32(1), {4, 0}, digest, Le32(4), Le32(0)});
  emu::ReplayedEventLog replayed;
  std::string problem;
  ASSERT_TRUE(emu::ReplayEventLog(Cat({first, sha1Event}), &replayed, &problem)) << problem;
  EXPECT_TRUE(replayed.cryptoAgile);
  EXPECT_EQ(replayed.banks, std::vector<std::string>{"SHA-1"});
  EXPECT_EQ(replayed.pcrs["sha1"][1], kPcrAfterSeparator);
  const Bytes sha256Event = Cat({Le32(1), Le32(4), Le32(1), {0x0B, 0}, Bytes(32, 1), Le32(4), Le32(0)});
  EXPECT_FALSE(emu::ReplayEventLog(Cat({first, sha256Event}), &replayed, &problem));
  EXPECT_NE(problem.find("algorithm 11, which the header does not list"), std::string::npos) << problem;
  const Bytes pcr30 = Cat({Le32(30), Le32(4), Le32(0), Le32(0)});
  EXPECT_FALSE(emu::ReplayEventLog(Cat({first, pcr30}), &replayed, &problem));
  EXPECT_NE(problem.find("names PCR 30"), std::string::npos) << problem;
}

}  // namespace
