// The emulated TPM and its two protocol front-ends: the reference TPM 2.0 behind them, real extends
// in every active bank, the crypto-agile log and its replay, the checks and knobs of
// HashLogExtendEvent, raw commands through SubmitCommand, and the TPM's own failures.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "platform/services/tcg_protocols.h"
#include "platform/services/tpm.h"
#include "platform/services/tpm12_commands.h"
#include "platform/services/tpm2_commands.h"
#include "tests/platform/core_fixture.h"

namespace emu::test {
namespace {

// Measures short strings into the emulated TPM and compares the outcome with hashes computed
// directly through OpenSSL. The first test drives Tpm itself: it extends PCRs, walks the head of
// the event log and expects a replay of that log to reach the same PCR values. The fixture tests
// go through the TCG2 and TCG protocol tables instead, and since both are built over one Tpm,
// their calls show up in tpm.Events(). PowerOn() comes before any measurement. Event structures
// are written at fixed byte offsets, so a test can spoil a single field.
template <size_t N>
std::array<uint8_t, N> Hash(const EVP_MD* md, const std::vector<uint8_t>& bytes) {
  std::array<uint8_t, N> out{};
  unsigned int n = 0;
  // EVP_Digest writes as many bytes as the algorithm produces and does not check the buffer, so N
  // must match md: 32 for SHA-256, 20 for SHA-1. The length returned in n is not used.
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, md, nullptr);
  return out;
}

// PCR extend done by hand: new = H(old || H(data)).
Sha256Digest ExtendByHand(Sha256Digest pcr, const std::string& data) {
  const auto digest = Hash<32>(EVP_sha256(), std::vector<uint8_t>(data.begin(), data.end()));
  // The old PCR value must come first: extending is order-sensitive, and swapping the two halves
  // would give a different chain.
  std::vector<uint8_t> both(pcr.begin(), pcr.end());
  both.insert(both.end(), digest.begin(), digest.end());
  return Hash<32>(EVP_sha256(), both);
}

TEST(Tpm, ExtendsBothBanksAndTheLogReplaysToThePcrs) {
  Tpm tpm;
  tpm.PowerOn();
  EXPECT_EQ(Tpm::Active(), &tpm);
  const std::string a = "DMA Protection Disabled", b = "second";
  ASSERT_TRUE(tpm.HashLogExtend(7, 0x80000007, a.data(), a.size(), a.data(), a.size(), "A", "test"));
  ASSERT_TRUE(tpm.HashLogExtend(7, 0x80000007, b.data(), b.size(), b.data(), b.size(), "A", "test"));
  ASSERT_TRUE(tpm.LogExtend(4, 0x80000004, TpmDigests::Of("img", 3), nullptr, 0, "B", "test"));
  // PCR indexes run from 0 to 23, so 24 is the first one refused. The count of 3 that follows
  // shows that a refused measurement leaves no event.
  EXPECT_FALSE(tpm.HashLogExtend(24, 0x80000007, a.data(), a.size(), a.data(), a.size(), "A", "test"));
  EXPECT_EQ(tpm.Events().size(), 3u);

  // The inner call starts from {}, a digest of 32 zero bytes, which is the PCR after power-on.
  // Then b is folded into that result, in the order of the measurements.
  EXPECT_EQ(tpm.Sha256Pcr(7), ExtendByHand(ExtendByHand({}, a), b));
  EXPECT_EQ(tpm.Events()[0].digests.sha1, Hash<20>(EVP_sha1(), std::vector<uint8_t>(a.begin(), a.end())));

  const std::vector<uint8_t> log = tpm.EventLog();
  // The Spec ID event first: PCR 0, EV_NO_ACTION, 20 zero bytes, its size, "Spec ID Event03".
  ASSERT_GE(log.size(), 32u + 37u);
  // The first record has a 32-byte header: PCR at 0, type at 4, a 20-byte digest at 8, data size
  // at 28. Its data therefore starts at 32.
  uint32_t type = 0, size = 0;
  std::memcpy(&type, log.data() + 4, 4);
  std::memcpy(&size, log.data() + 28, 4);
  EXPECT_EQ(type, 3u);
  EXPECT_EQ(size, 37u);
  // Compares 16 bytes, the 15 characters and the terminating NUL.
  EXPECT_EQ(std::memcmp(log.data() + 32, "Spec ID Event03", 16), 0);

  PcrBanks replayed;
  ASSERT_TRUE(Tpm::Replay(log, &replayed));
  EXPECT_EQ(replayed.sha256.at(7), tpm.Sha256Pcr(7));
  EXPECT_EQ(replayed.sha1.at(7), tpm.Sha1Pcr(7));
  EXPECT_EQ(replayed.sha256.at(4), tpm.Sha256Pcr(4));
  // Just PCRs 7 and 4 have entries. The leading Spec ID event names PCR 0 but is EV_NO_ACTION, so
  // a replay must not extend it.
  EXPECT_EQ(replayed.sha256.size(), 2u);

  // A cut-off log is refused, not half replayed.
  std::vector<uint8_t> cut(log.begin(), log.end() - 3);
  EXPECT_FALSE(Tpm::Replay(cut, &replayed));

  // A second PowerOn() acts as a reset: the events are gone and the PCR is back to zeros.
  tpm.PowerOn();
  EXPECT_TRUE(tpm.Events().empty());
  EXPECT_EQ(tpm.Sha256Pcr(7), Sha256Digest{});
}

// An EFI_TCG2_EVENT with `text` as its data.
std::vector<uint8_t> Tcg2Event(uint32_t pcr, uint32_t type, const std::string& text, uint32_t headerSize = 14,
                               uint16_t version = 1) {
  // The 18 bytes are size (4), header size (4), version (2), PCR (4) and type (4). The last four
  // fields but the outer size make up the header size of 14. PCR sits at offset 10 and is
  // unaligned, hence memcpy instead of pointer writes.
  std::vector<uint8_t> e(18 + text.size());
  const uint32_t size = static_cast<uint32_t>(e.size());
  std::memcpy(e.data(), &size, 4);
  std::memcpy(e.data() + 4, &headerSize, 4);
  std::memcpy(e.data() + 8, &version, 2);
  std::memcpy(e.data() + 10, &pcr, 4);
  std::memcpy(e.data() + 14, &type, 4);
  std::memcpy(e.data() + 18, text.data(), text.size());
  return e;
}

class TcgProtocolsTest : public CoreTest {
 protected:
  Tpm tpm;
  Tcg2Protocol tcg2{tpm};
  TcgProtocol tcg{tpm};
  void SetUp() override {
    tpm.PowerOn();
    tcg2.Install(core);
    tcg.Install(core);
  }
  EFI_STATUS Tcg2Extend(std::vector<uint8_t> event, const std::string& data, EFI_TCG2_EXTEND_FLAGS flags = {0}) {
    return tcg2.Protocol()->HashLogExtendEvent(tcg2.Protocol(), flags, reinterpret_cast<uintptr_t>(data.data()),
                                               data.size(), reinterpret_cast<EFI_TCG2_EVENT*>(event.data()));
  }
};

TEST_F(TcgProtocolsTest, Tcg2MeasuresAndRefusesMalformedEvents) {
  const std::string text = "Security Level is Downgraded to 0";
  EXPECT_EQ(Tcg2Extend(Tcg2Event(7, 0x80000007, text), text), EFI_SUCCESS);
  ASSERT_EQ(tpm.Events().size(), 1u);
  EXPECT_EQ(tpm.Events()[0].via, "EFI_TCG2_PROTOCOL");
  EXPECT_EQ(std::string(tpm.Events()[0].data.begin(), tpm.Events()[0].data.end()), text);
  EXPECT_EQ(tpm.Events()[0].digests, TpmDigests::Of(text.data(), text.size(), kTpmBanksSha1Sha256));

  struct Row {
    std::vector<uint8_t> event;
    EFI_TCG2_EXTEND_FLAGS flags;
    EFI_STATUS status;
  } rows[] = {
      {Tcg2Event(24, 0x80000007, text), {0}, EFI_INVALID_PARAMETER},        // no PCR 24
      {Tcg2Event(7, 0x80000007, text, 12), {0}, EFI_INVALID_PARAMETER},     // header size
      {Tcg2Event(7, 0x80000007, text, 14, 2), {0}, EFI_INVALID_PARAMETER},  // header version
      {Tcg2Event(7, 0x80000007, text), PE_COFF_IMAGE, EFI_UNSUPPORTED},
      {Tcg2Event(7, 0x80000007, text), EFI_TCG2_EXTEND_FLAGS{0x100}, EFI_INVALID_PARAMETER},  // an unknown flag
  };
  for (auto& row : rows) EXPECT_EQ(Tcg2Extend(row.event, text, row.flags), row.status);
  std::vector<uint8_t> shortSize = Tcg2Event(7, 0x80000007, text);
  const uint32_t tooSmall = 17;
  std::memcpy(shortSize.data(), &tooSmall, 4);
  EXPECT_EQ(Tcg2Extend(shortSize, text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tcg2.Protocol()->HashLogExtendEvent(tcg2.Protocol(), EFI_TCG2_EXTEND_FLAGS{0}, 0, 0, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(tpm.Events().size(), 1u);

  // Extend only: the PCR moves, the log does not get the event.
  const Sha256Digest before = tpm.Sha256Pcr(7);
  EXPECT_EQ(Tcg2Extend(Tcg2Event(7, 0x80000007, text), text, EFI_TCG2_EXTEND_ONLY), EFI_SUCCESS);
  EXPECT_NE(tpm.Sha256Pcr(7), before);
  EXPECT_FALSE(tpm.Events().back().logged);

  tcg2.FailHashLogExtend(EFI_DEVICE_ERROR);
  const size_t events = tpm.Events().size();
  EXPECT_EQ(Tcg2Extend(Tcg2Event(7, 0x80000007, text), text), EFI_DEVICE_ERROR);
  EXPECT_EQ(tpm.Events().size(), events);
  EXPECT_EQ(tcg2.Calls().back().status, EFI_DEVICE_ERROR);
}

TEST_F(TcgProtocolsTest, Tcg2ReportsBothBanksAndItsLog) {
  EFI_TCG2_BOOT_SERVICE_CAPABILITY cap{};
  cap.Size = sizeof cap;
  ASSERT_EQ(tcg2.Protocol()->GetCapability(tcg2.Protocol(), &cap), EFI_SUCCESS);
  // The structure is packed: read its fields by value, not through a reference to a misaligned one.
  const UINT32 banks = cap.ActivePcrBanks;
  EXPECT_EQ(banks, EFI_TCG2_BOOT_HASH_ALG_SHA1 | EFI_TCG2_BOOT_HASH_ALG_SHA256);
  EXPECT_TRUE(cap.TPMPresentFlag);
  const std::string text = "x";
  ASSERT_EQ(Tcg2Extend(Tcg2Event(7, 0x80000007, text), text), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS location = 0, last = 0;
  BOOLEAN truncated = 1;
  ASSERT_EQ(
      tcg2.Protocol()->GetEventLog(tcg2.Protocol(), EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &location, &last, &truncated),
      EFI_SUCCESS);
  const std::vector<uint8_t> log = tpm.EventLog();
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(location), log.data(), log.size()), 0);
  EXPECT_EQ(last - location, 32u + 37u);  // the second record follows the Spec ID event
  EXPECT_FALSE(truncated);
  EXPECT_EQ(
      tcg2.Protocol()->GetEventLog(tcg2.Protocol(), EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &location, &last, &truncated),
      EFI_INVALID_PARAMETER);
}

TEST_F(TcgProtocolsTest, Tcg12MeasuresSha1OnlyAndFillsTheDigest) {
  const std::string text = "DMA Protection Disabled";
  std::vector<uint8_t> event(32 + text.size());
  const uint32_t pcr = 7, type = 0x80000007, size = static_cast<uint32_t>(text.size());
  std::memcpy(event.data(), &pcr, 4);
  std::memcpy(event.data() + 4, &type, 4);
  std::memcpy(event.data() + 28, &size, 4);
  std::memcpy(event.data() + 32, text.data(), text.size());
  auto* e = reinterpret_cast<TCG_PCR_EVENT*>(event.data());
  UINT32 number = 99;
  EFI_PHYSICAL_ADDRESS last = 0;
  const auto data = reinterpret_cast<uintptr_t>(text.data());
  EXPECT_EQ(tcg.Protocol()->HashLogExtendEvent(tcg.Protocol(), data, text.size(), 0x0B, e, &number, &last),
            EFI_UNSUPPORTED);
  ASSERT_EQ(tcg.Protocol()->HashLogExtendEvent(tcg.Protocol(), data, text.size(), TPM_ALG_SHA, e, &number, &last),
            EFI_SUCCESS);
  EXPECT_EQ(number, 0u);
  EXPECT_NE(last, 0u);
  const TpmDigests expected = TpmDigests::Of(text.data(), text.size(), kTpmBanksSha1Sha256);
  EXPECT_EQ(std::memcmp(event.data() + 8, expected.sha1.data(), 20), 0);
  ASSERT_EQ(tpm.Events().size(), 1u);
  EXPECT_EQ(tpm.Events()[0].via, "EFI_TCG_PROTOCOL");
  EXPECT_EQ(tpm.Events()[0].digests, expected);

  tcg.FailHashLogExtend(EFI_DEVICE_ERROR);
  EXPECT_EQ(tcg.Protocol()->HashLogExtendEvent(tcg.Protocol(), data, text.size(), TPM_ALG_SHA, e, &number, &last),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(tpm.Events().size(), 1u);
}

TEST(Tpm, TwoTpmsInOneProcessKeepTheirOwnPcrsAcrossEachOthersCommands) {
  // The library holds one TPM at a time: interleaved commands must not mix the two TPMs' states.
  Tpm a, b;
  a.PowerOn();
  ASSERT_TRUE(a.HashLogExtend(7, 0x80000007, "a", 1, nullptr, 0, "A", "test"));
  b.PowerOn();
  ASSERT_TRUE(b.HashLogExtend(7, 0x80000007, "b", 1, nullptr, 0, "B", "test"));
  ASSERT_TRUE(a.HashLogExtend(7, 0x80000007, "c", 1, nullptr, 0, "A", "test"));
  EXPECT_EQ(a.Sha256Pcr(7), ExtendByHand(ExtendByHand({}, "a"), "c"));
  EXPECT_EQ(b.Sha256Pcr(7), ExtendByHand({}, "b"));
  {
    Tpm gone;  // a TPM destroyed while loaded leaves the others usable
    gone.PowerOn();
  }
  EXPECT_EQ(a.Sha256Pcr(7), ExtendByHand(ExtendByHand({}, "a"), "c"));
}

TEST(Tpm, ThePcrAllocationOfTheFirstPowerOnIsKeptInTheNonVolatileMemory) {
  Tpm tpm;
  tpm.Configure({.banks = EFI_TCG2_BOOT_HASH_ALG_SHA256 | EFI_TCG2_BOOT_HASH_ALG_SHA384});
  EXPECT_TRUE(tpm.Reference().NonVolatile().empty());
  tpm.PowerOn();
  ASSERT_TRUE(tpm.Identity().started);
  EXPECT_EQ(tpm.Identity().activeBanks, EFI_TCG2_BOOT_HASH_ALG_SHA256 | EFI_TCG2_BOOT_HASH_ALG_SHA384);
  ASSERT_TRUE(tpm.HashLogExtend(0, 0x80000007, "x", 1, nullptr, 0, "", ""));
  // A later power-on: TPM2_Startup(CLEAR) resets the PCRs; the allocation stays the TPM's own,
  // whatever the firmware would now ask.
  tpm.Configure({.banks = kTpmBanksSha1Sha256});
  tpm.PowerOn();
  EXPECT_EQ(tpm.Identity().activeBanks, EFI_TCG2_BOOT_HASH_ALG_SHA256 | EFI_TCG2_BOOT_HASH_ALG_SHA384);
  EXPECT_EQ(tpm.Sha256Pcr(0), Sha256Digest{});
  EXPECT_FALSE(tpm.Reference().NonVolatile().empty());
  // The log names exactly the active banks, and replays to what TPM2_PCR_Read returns.
  ASSERT_TRUE(tpm.HashLogExtend(4, 0x80000007, "y", 1, nullptr, 0, "", ""));
  PcrBanks replayed, read;
  ASSERT_TRUE(Tpm::Replay(tpm.EventLog(), &replayed));
  ASSERT_TRUE(tpm.ReadPcrs(&read));
  EXPECT_TRUE(replayed.sha1.empty());
  EXPECT_EQ(replayed.sha384.at(4), read.sha384.at(4));
  EXPECT_EQ(replayed.sha256.at(4), read.sha256.at(4));
  EXPECT_TRUE(read.sha512.empty());
}

TEST(Tpm, EveryBankTheTpmOffersCanBeAllocatedAlone) {
  for (const TpmBankInfo& bank : kTpmBankInfo) {
    SCOPED_TRACE(bank.name);
    Tpm tpm;
    tpm.Configure({.banks = bank.bit});
    tpm.PowerOn();
    EXPECT_EQ(tpm.Identity().activeBanks, bank.bit);
    ASSERT_TRUE(tpm.HashLogExtend(7, 0x80000007, "z", 1, nullptr, 0, "", ""));
    PcrBanks replayed;
    ASSERT_TRUE(Tpm::Replay(tpm.EventLog(), &replayed));
    EXPECT_EQ(replayed.Bank(bank.alg).at(7), tpm.Pcr(bank.alg, 7));
  }
}

TEST_F(TcgProtocolsTest, SubmitCommandPassesACommandBufferToTheTpmAndItsResponseBack) {
  const std::string text = "x";
  ASSERT_EQ(Tcg2Extend(Tcg2Event(7, 0x80000007, text), text), EFI_SUCCESS);
  std::vector<uint8_t> command = tpm2::PcrReadCommand({{tpm2::TPM_ALG_SHA256, 1u << 7}});
  std::vector<uint8_t> response(4096);
  ASSERT_EQ(tcg2.Protocol()->SubmitCommand(tcg2.Protocol(), static_cast<UINT32>(command.size()), command.data(),
                                           static_cast<UINT32>(response.size()), response.data()),
            EFI_SUCCESS);
  tpm2::TPM2_RESPONSE_HEADER header;
  std::memcpy(&header, response.data(), sizeof header);
  response.resize(header.responseSize.Get());
  std::vector<tpm2::PcrSelection> selection;
  std::vector<std::vector<uint8_t>> digests;
  ASSERT_TRUE(tpm2::ParsePcrRead(response, &selection, &digests));
  ASSERT_EQ(digests.size(), 1u);
  const Sha256Digest pcr7 = tpm.Sha256Pcr(7);
  EXPECT_EQ(digests[0], std::vector<uint8_t>(pcr7.begin(), pcr7.end()));
  // A TPM error is the caller's to read; a response that does not fit is the protocol's.
  std::vector<uint8_t> bad = tpm2::StartupCommand(tpm2::TPM_SU_CLEAR);  // already started
  std::vector<uint8_t> small(12);
  ASSERT_EQ(tcg2.Protocol()->SubmitCommand(tcg2.Protocol(), static_cast<UINT32>(bad.size()), bad.data(),
                                           static_cast<UINT32>(small.size()), small.data()),
            EFI_SUCCESS);
  EXPECT_EQ(tpm2::ResponseCode({small.begin(), small.begin() + 10}), tpm2::TPM_RC_INITIALIZE);
  ASSERT_EQ(tcg2.Protocol()->SubmitCommand(tcg2.Protocol(), static_cast<UINT32>(command.size()), command.data(),
                                           static_cast<UINT32>(small.size()), small.data()),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(tcg2.Protocol()->SubmitCommand(tcg2.Protocol(), 0, command.data(), 10, small.data()),
            EFI_INVALID_PARAMETER);
}

// The TPM answering an error or entering failure mode from its n-th command of a boot on.
TEST(TpmFailures, EachProtocolCallGivesTheStatusOfTheTpmsAnswerAndTheLogStaysTrue) {
  struct Case {
    TpmFailure failure;
    uint32_t from;
    bool started;            // the firmware's start-up commands (Startup, two GetCapability) got through
    EFI_STATUS extend;       // HashLogExtendEvent
    EFI_STATUS activeBanks;  // GetActivePcrBanks
  };
  const Case cases[] = {
      {TpmFailure::kError, 1, false, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},        // TPM2_Startup refused
      {TpmFailure::kError, 3, false, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},        // the properties refused
      {TpmFailure::kError, 4, true, EFI_DEVICE_ERROR, EFI_SUCCESS},              // the first extend refused
      {TpmFailure::kFailureMode, 1, false, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},  // Startup refused
      {TpmFailure::kFailureMode, 2, true, EFI_DEVICE_ERROR, EFI_SUCCESS},        // GetCapability still answers
      {TpmFailure::kError, 5, true, EFI_SUCCESS, EFI_SUCCESS},                   // nothing refused yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.failure) << " from " << c.from);
    Core core;
    Tpm tpm;
    Tcg2Protocol tcg2(tpm);
    // The first power-on manufactures the TPM and allocates its banks: fail on the second.
    tpm.PowerOn();
    tpm.Configure({.failure = c.failure, .failFromCommand = c.from, .failureCode = 0x923});
    tpm.PowerOn();
    tcg2.Install(core);
    EXPECT_EQ(tpm.Identity().started, c.started);
    EFI_TCG2_BOOT_SERVICE_CAPABILITY cap{};
    cap.Size = sizeof cap;
    ASSERT_EQ(tcg2.Protocol()->GetCapability(tcg2.Protocol(), &cap), EFI_SUCCESS);
    EXPECT_EQ(cap.TPMPresentFlag != 0, c.started);
    EFI_TCG2_EVENT_ALGORITHM_BITMAP banks{0};
    EXPECT_EQ(tcg2.Protocol()->GetActivePcrBanks(tcg2.Protocol(), &banks), c.activeBanks);
    const std::string text = "x";
    std::vector<uint8_t> event = Tcg2Event(7, 0x80000007, text);
    EXPECT_EQ(tcg2.Protocol()->HashLogExtendEvent(tcg2.Protocol(), EFI_TCG2_EXTEND_FLAGS{0},
                                                  reinterpret_cast<uintptr_t>(text.data()), text.size(),
                                                  reinterpret_cast<EFI_TCG2_EVENT*>(event.data())),
              c.extend);
    EXPECT_EQ(tpm.Events().size(), c.extend == EFI_SUCCESS ? 1u : 0u);
    ASSERT_EQ(tpm.FailedCommands().empty(), c.extend == EFI_SUCCESS);
    if (tpm.FailedCommands().empty()) continue;
    const uint32_t expected = c.failure == TpmFailure::kError ? 0x923 : tpm2::TPM_RC_FAILURE;
    EXPECT_EQ(tpm.FailedCommands().back().responseCode, expected);
  }
}

TEST(Tpm2Commands, ExtendIsMarshalledBigEndianWithOnePasswordSessionAndAnswersAreReadWithinTheirBounds) {
  const std::vector<uint8_t> digest(32, 0xAB);
  const std::vector<uint8_t> c = tpm2::PcrExtendCommand(7, {{tpm2::TPM_ALG_SHA256, digest}});
  const std::vector<uint8_t> head = {0x80, 0x02, 0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x01, 0x82,  // header
                                     0x00, 0x00, 0x00, 0x07,                                      // PCR 7
                                     0x00, 0x00, 0x00, 0x09, 0x40, 0x00, 0x00, 0x09, 0x00, 0x00,  // TPM_RS_PW
                                     0x00, 0x00, 0x00,                                            // no HMAC
                                     0x00, 0x00, 0x00, 0x01, 0x00, 0x0B};                         // one SHA-256
  ASSERT_EQ(c.size(), head.size() + 32);
  EXPECT_EQ(std::vector<uint8_t>(c.begin(), c.begin() + head.size()), head);
  // A TPM2_PCR_Read answer of one SHA-256 digest, then each cut short by a byte.
  std::vector<uint8_t> read = {0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // header, size below
                               0x00, 0x00, 0x00, 0x05,                                      // update counter
                               0x00, 0x00, 0x00, 0x01, 0x00, 0x0B, 0x03, 0x80, 0x00, 0x00,  // PCR 7 of SHA-256
                               0x00, 0x00, 0x00, 0x01, 0x00, 0x20};                         // one digest of 32
  read.insert(read.end(), digest.begin(), digest.end());
  read[5] = static_cast<uint8_t>(read.size());
  std::vector<tpm2::PcrSelection> selection;
  std::vector<std::vector<uint8_t>> digests;
  ASSERT_TRUE(tpm2::ParsePcrRead(read, &selection, &digests));
  EXPECT_EQ(selection, (std::vector<tpm2::PcrSelection>{{tpm2::TPM_ALG_SHA256, 1u << 7}}));
  EXPECT_EQ(digests, std::vector<std::vector<uint8_t>>{digest});
  for (size_t cut = 1; cut < read.size(); ++cut) {
    std::vector<uint8_t> shorter(read.begin(), read.end() - static_cast<ptrdiff_t>(cut));
    if (shorter.size() >= 6) shorter[5] = static_cast<uint8_t>(shorter.size());  // consistent with itself
    EXPECT_FALSE(tpm2::ParsePcrRead(shorter, &selection, &digests)) << cut;
  }
  // A size field that disagrees with the bytes is no response at all.
  std::vector<uint8_t> lying = read;
  lying[5] = static_cast<uint8_t>(read.size() + 1);
  EXPECT_EQ(tpm2::ResponseCode(lying), tpm2::kMalformedResponse);
  EXPECT_EQ(tpm2::ResponseCode(tpm2::ErrorResponse(tpm2::TPM_RC_FAILURE)), tpm2::TPM_RC_FAILURE);
}

TEST(Tpm12Commands, ExtendIsMarshalledBigEndianAndAnswersAreReadWithinTheirBounds) {
  tpm12::Digest digest;
  digest.fill(0xCD);
  const std::vector<uint8_t> c = tpm12::ExtendCommand(7, digest);
  const std::vector<uint8_t> head = {0x00, 0xC1, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x14,  // header
                                     0x00, 0x00, 0x00, 0x07};                                     // PCR 7
  ASSERT_EQ(c.size(), head.size() + 20);
  EXPECT_EQ(std::vector<uint8_t>(c.begin(), c.begin() + head.size()), head);
  EXPECT_EQ(tpm2::CommandCode(c), tpm12::TPM_ORD_Extend);
  EXPECT_EQ(tpm12::GetCapabilityCommand(tpm12::TPM_CAP_PROPERTY, tpm12::TPM_CAP_PROP_PCR),
            (std::vector<uint8_t>{0x00, 0xC1, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x65, 0x00,
                                  0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 0x01}));
  // A TPM_PcrRead answer, then each cut short by a byte, a wrong tag, a size that lies.
  std::vector<uint8_t> read = {0x00, 0xC4, 0x00, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00};
  read.insert(read.end(), digest.begin(), digest.end());
  tpm12::Digest out{};
  ASSERT_TRUE(tpm12::ParseDigest(read, &out));
  EXPECT_EQ(out, digest);
  for (size_t cut = 1; cut < read.size(); ++cut) {
    std::vector<uint8_t> shorter(read.begin(), read.end() - static_cast<ptrdiff_t>(cut));
    if (shorter.size() >= 6) shorter[5] = static_cast<uint8_t>(shorter.size());
    EXPECT_FALSE(tpm12::ParseDigest(shorter, &out)) << cut;
  }
  std::vector<uint8_t> tagged = read;
  tagged[1] = 0xC5;  // TPM_TAG_RSP_AUTH1_COMMAND: not the answer of a command without authorization
  EXPECT_FALSE(tpm12::ParseDigest(tagged, &out));
  std::vector<uint8_t> lying = read;
  lying[5] = 0x1F;
  EXPECT_EQ(tpm12::ReturnCode(lying), tpm2::kMalformedResponse);
  EXPECT_EQ(tpm12::ReturnCode(tpm12::ErrorResponse(tpm12::TPM_FAIL)), tpm12::TPM_FAIL);
  // A capability whose inner size disagrees with the bytes that follow.
  const std::vector<uint8_t> capability = {0x00, 0xC4, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x18};
  uint32_t value = 0;
  ASSERT_TRUE(tpm12::ParseCapabilityValue(capability, &value));
  EXPECT_EQ(value, 24u);
  std::vector<uint8_t> inner = capability;
  inner[13] = 0x05;
  EXPECT_FALSE(tpm12::ParseCapabilityValue(inner, &value));
}

// A TCG 1.2 log: records replay into the SHA-1 bank, EV_NO_ACTION extends nothing, and a record
// cut short or naming a PCR past 23 makes the log unreadable.
TEST(Tpm, ATcg12LogReplaysIntoTheSha1BankAndABrokenOneIsRefused) {
  auto record = [](uint32_t pcr, uint32_t type, uint8_t fill, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> r(32, 0);
    std::memcpy(&r[0], &pcr, 4);
    std::memcpy(&r[4], &type, 4);
    std::memset(&r[8], fill, 20);
    const uint32_t size = static_cast<uint32_t>(data.size());
    std::memcpy(&r[28], &size, 4);
    r.insert(r.end(), data.begin(), data.end());
    return r;
  };
  std::vector<uint8_t> log = record(0, 0x08, 0x11, {1, 2, 3});
  const std::vector<uint8_t> noAction = record(0, 0x03, 0x22, {});
  log.insert(log.end(), noAction.begin(), noAction.end());
  PcrBanks pcrs;
  ASSERT_TRUE(Tpm::Replay(log, &pcrs));
  ASSERT_EQ(pcrs.sha1.size(), 1u);
  EXPECT_TRUE(pcrs.sha256.empty());
  uint8_t both[40] = {};
  std::memset(both + 20, 0x11, 20);
  Sha1Digest expected{};
  unsigned int length = 0;
  EVP_Digest(both, sizeof both, expected.data(), &length, EVP_sha1(), nullptr);
  EXPECT_EQ(pcrs.sha1.at(0), expected);
  EXPECT_TRUE(Tpm::Replay({}, &pcrs));
  EXPECT_TRUE(pcrs.sha1.empty());
  EXPECT_FALSE(Tpm::Replay(std::vector<uint8_t>(log.begin(), log.end() - 1), &pcrs));
  EXPECT_FALSE(Tpm::Replay(record(24, 0x08, 0x11, {}), &pcrs));
}

}  // namespace
}  // namespace emu::test
