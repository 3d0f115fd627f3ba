// What PCR 7 is with a board's Secure Boot settings: the test works the value out on its own, as
// an engineer predicting a sealing policy does (SHA-1 and SHA-256 over the events a board of this
// "SecureBoot", "PK", "KEK", "db", "dbx" and "dbt" must log: the policy variables, the "db" entry
// that admitted images, once each, and the separator), and compares it with what TPM2_PCR_Read
// returns after the boot. The log plays no part in the expectation.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/boards/default_board.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/variable_store.h"
#include "platform/services/tpm.h"
#include "tests/scenario/secure_boot_images.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kGlobalVariable = Guid("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
constexpr EFI_GUID kImageSecurityDatabase = Guid("D719B2CB-3D3A-4596-A3BC-DAD00E67656F");
constexpr uint32_t kNvBsRtAuth = 0x27;  // non-volatile, boot and runtime access, time-based authenticated

Bytes Digest(const EVP_MD* md, const Bytes& data) {
  Bytes out(EVP_MD_size(md));
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr);
  return out;
}

// A PCR's value after extending it with the digest of each event in turn.
Bytes Chain(const EVP_MD* md, const std::vector<Bytes>& events) {
  Bytes pcr(EVP_MD_size(md), 0);
  for (const Bytes& event : events) {
    Bytes joined = pcr;
    const Bytes digest = Digest(md, event);
    joined.insert(joined.end(), digest.begin(), digest.end());
    pcr = Digest(md, joined);
  }
  return pcr;
}

void Le64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// UEFI_VARIABLE_DATA: the vendor GUID, the name's length in characters, the data's length, the
// name in UCS-2 without its NUL, the data.
Bytes VariableEvent(const EFI_GUID& guid, const std::u16string& name, const Bytes& data) {
  Bytes out(reinterpret_cast<const uint8_t*>(&guid), reinterpret_cast<const uint8_t*>(&guid) + 16);
  Le64(out, name.size());
  Le64(out, data.size());
  for (char16_t c : name) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The EFI_SIGNATURE_DATA (owner and certificate) of the one entry of a one-certificate list.
Bytes OnlyEntry(const Bytes& list) {
  uint32_t headerSize = 0, signatureSize = 0;
  std::memcpy(&headerSize, list.data() + 20, 4);
  std::memcpy(&signatureSize, list.data() + 24, 4);
  const size_t at = 28 + headerSize;
  return Bytes(list.begin() + at, list.begin() + at + signatureSize);
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

struct Pcr7Case {
  const char* name;
  std::function<void(emu::VariableStore&)> settings;  // applied once the board has put its own
  std::function<std::vector<Bytes>()> expected;       // the events of PCR 7, in order
};

TEST(Pcr7SecureBoot, ItIsTheChainOfTheBoardsPolicyItsAdmittingEntriesAndTheSeparator) {
  const Bytes db = scenario::SecureBootFixture("db.esl");                // the board's CA
  const Bytes otherCa = scenario::SecureBootFixture("db-other-ca.esl");  // an unrelated CA
  const Bytes dbx = scenario::SecureBootFixture("dbx-app64.esl");
  const Bytes dbt = scenario::SecureBootFixture("dbt.esl");
  ASSERT_FALSE(db.empty() || otherCa.empty() || dbx.empty() || dbt.empty());
  const Bytes separator = {0, 0, 0, 0};

  const Pcr7Case cases[] = {
      // Secure Boot on in setup mode (no PK, no KEK): the update driver and the OS loader are
      // admitted by the board's CA, which is measured once; the plug-in card's ROM of the
      // unrelated CA is refused.
      {"the default board", [](emu::VariableStore&) {},
       [&] {
         return std::vector<Bytes>{VariableEvent(kGlobalVariable, u"SecureBoot", {1}),
                                   VariableEvent(kGlobalVariable, u"PK", {}),
                                   VariableEvent(kGlobalVariable, u"KEK", {}),
                                   VariableEvent(kImageSecurityDatabase, u"db", db),
                                   VariableEvent(kImageSecurityDatabase, u"dbx", dbx),
                                   VariableEvent(kImageSecurityDatabase, u"dbt", dbt),
                                   VariableEvent(kImageSecurityDatabase, u"db", OnlyEntry(db)),
                                   separator};
       }},
      // A PK and a KEK, the unrelated CA in "db" in front of the board's, no "dbx": the card's ROM
      // is admitted by the first entry (deferred, it loads first at connect), the update driver
      // by the second; two authorities, in that order.
      {"the unrelated CA in front in \"db\", no \"dbx\", a PK and a KEK",
       [&](emu::VariableStore& vars) {
         vars.Put(u"PK", kGlobalVariable, kNvBsRtAuth, db);
         vars.Put(u"KEK", kGlobalVariable, kNvBsRtAuth, otherCa);
         vars.Put(u"db", kImageSecurityDatabase, kNvBsRtAuth, Concat(otherCa, db));
         vars.Remove(u"dbx", kImageSecurityDatabase);
       },
       [&] {
         return std::vector<Bytes>{VariableEvent(kGlobalVariable, u"SecureBoot", {1}),
                                   VariableEvent(kGlobalVariable, u"PK", db),
                                   VariableEvent(kGlobalVariable, u"KEK", otherCa),
                                   VariableEvent(kImageSecurityDatabase, u"db", Concat(otherCa, db)),
                                   VariableEvent(kImageSecurityDatabase, u"dbx", {}),
                                   VariableEvent(kImageSecurityDatabase, u"dbt", dbt),
                                   VariableEvent(kImageSecurityDatabase, u"db", OnlyEntry(otherCa)),
                                   VariableEvent(kImageSecurityDatabase, u"db", OnlyEntry(db)),
                                   separator};
       }},
  };
  for (const Pcr7Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu::Board board = emu::DefaultBoard();
    board.setup.push_back([&c](emu::Platform& platform) { c.settings(platform.GetCore().Variables()); });
    emu::Platform platform(board);
    platform.Boot();
    emu::Tpm* tpm = emu::TpmOf(platform);
    ASSERT_NE(tpm, nullptr);
    const std::vector<Bytes> events = c.expected();
    const emu::Sha256Digest sha256 = tpm->Sha256Pcr(7);
    const emu::Sha1Digest sha1 = tpm->Sha1Pcr(7);
    EXPECT_EQ(Bytes(sha256.begin(), sha256.end()), Chain(EVP_sha256(), events));
    EXPECT_EQ(Bytes(sha1.begin(), sha1.end()), Chain(EVP_sha1(), events));
  }
}

}  // namespace
