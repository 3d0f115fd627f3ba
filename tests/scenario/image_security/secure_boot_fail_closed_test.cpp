// Secure Boot refusals that must hold whatever the dates, the pool and the shape of the databases:
// a signer revoked from a point in time stays revoked for timestamps past 2038 and 2106; a digest
// that cannot be computed for lack of pool refuses the image instead of leaving "dbx" unasked; a
// CA revoked by its certificate hash forbids the images it anchors although their signatures
// carry only the leaf; and a "dbx" whose lists cannot be walked to the end forbids everything.
// Each case boots the default board (or the audit board) with its databases changed and loads one
// image from the fixed disk at ready to boot.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "platform/core/variable_store.h"
#include "platform/report/boot_report.h"
#include "platform/boot/call_site.h"
#include "platform/text/device_path_display.h"
#include "platform/services/device_admission_service.h"
#include "platform/services/device_path_builder.h"
#include "platform/areas/image_security/image_loads.h"
#include "support/uefi/image_authentication.h"
#include "tests/scenario/boot_scenario.h"
#include "tests/scenario/command_run.h"
#include "tests/scenario/secure_boot_images.h"
#include "tests/scenario/report_samples.h"

namespace {

using emu::DevicePathBuilder;
using emu::Phase;
using emu::Platform;
using nlohmann::json;
using scenario::SecureBootFixture;
using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kPartition = Guid("1f3e5a77-2b4c-4d6e-8f90-a1b2c3d4e5f6");
constexpr UINT32 kDatabaseAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                       EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// The file the test image is loaded from; loads of one boot each name a file of their own (the
// execution table drops a record that repeats an earlier one's name and digest).
Bytes TestImagePath(unsigned number = 0) {
  std::u16string name = u"\\EFI\\Test\\Checked";
  for (char c : std::to_string(number)) name.push_back(static_cast<char16_t>(c));
  name += u".efi";
  return DevicePathBuilder()
      .PciRoot(0)
      .Pci(0x17, 0)
      .Sata(0, 0xFFFF, 0)
      .HardDrive(1, 0x800, 0x3FF800, kPartition)
      .File(name)
      .Bytes();
}

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes FromHexText(const std::string& text) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (std::isxdigit(static_cast<unsigned char>(text[i])) && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
      bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
      ++i;
    }
  return bytes;
}

std::string FixturePath(const std::string& name) {
  return std::string(DXE_SOURCE_DIR) + "/tests/fixtures/secure_boot/" + name;
}

// The Authenticode digest osslsigncode calculates for a signed fixture (with its signature's algorithm).
Bytes OsslsigncodeDigest(const std::string& name) {
  const scenario::CommandRun run = scenario::RunCommand("osslsigncode verify -in " + FixturePath(name) + " 2>&1");
  const std::string marker = "Calculated message digest : ";
  const size_t at = run.out.find(marker);
  if (at == std::string::npos) return {};
  const size_t start = at + marker.size();
  return FromHexText(run.out.substr(start, run.out.find_first_of(" \n", start) - start));
}

// The hash ("sha256", "sha384") of a certificate's to-be-signed part (DER in a .der file, PEM
// otherwise), cut out by openssl's own parser.
Bytes TbsHash(const std::string& certificate, const std::string& algorithm) {
  const std::string der = ::testing::TempDir() + "/cert-" + certificate + ".der";
  const std::string tbs = ::testing::TempDir() + "/tbs-" + certificate + ".der";
  const bool isDer = certificate.size() > 4 && certificate.compare(certificate.size() - 4, 4, ".der") == 0;
  const scenario::CommandRun run = scenario::RunCommand(
      "openssl x509 -inform " + std::string(isDer ? "DER" : "PEM") + " -in " + FixturePath(certificate) +
      " -outform DER -out " + der + " && openssl asn1parse -inform DER -in " + der + " -strparse 4 -noout -out " + tbs +
      " >/dev/null && openssl dgst -" + algorithm + " -binary " + tbs + " | od -An -tx1 -v");
  return FromHexText(run.out);
}

// A signature list of `type` with one entry of `data` (owner zero), its sizes as UEFI lays them out.
Bytes OneEntryList(const EFI_GUID& type, const Bytes& data) {
  Bytes list(28 + 16 + data.size(), 0);
  std::memcpy(list.data(), &type, 16);
  const uint32_t sizes[] = {static_cast<uint32_t>(list.size()), 0, static_cast<uint32_t>(16 + data.size())};
  std::memcpy(list.data() + 16, sizes, sizeof sizes);
  std::memcpy(list.data() + 44, data.data(), data.size());
  return list;
}

EFI_TIME UtcTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 0, uint8_t minute = 0, uint8_t second = 0) {
  EFI_TIME t{};
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  return t;
}

// A certificate-hash entry: the hash, then the time from which it is revoked.
Bytes CertificateHashList(const EFI_GUID& type, const Bytes& hash, const EFI_TIME& revokedFrom) {
  Bytes data = hash;
  data.resize(hash.size() + sizeof(EFI_TIME));
  std::memcpy(data.data() + hash.size(), &revokedFrom, sizeof revokedFrom);
  return OneEntryList(type, data);
}

void PutU32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

struct Databases {
  // Each replaces the board's variable when set; *Extra are appended to the board's own.
  std::optional<Bytes> db, dbx, dbt;
  Bytes dbExtra, dbtExtra;
};

void ApplyDatabases(emu::Board& board, const Databases& databases) {
  board.setup.push_back([databases](Platform& platform) {
    emu::VariableStore& store = platform.GetCore().Variables();
    auto apply = [&](const char16_t* name, const std::optional<Bytes>& replacement, const Bytes& extra) {
      Bytes data;
      if (replacement.has_value()) {
        data = *replacement;
      } else if (const emu::Variable* v = store.Find(name, EFI_IMAGE_SECURITY_DATABASE_GUID)) {
        data = v->data;
      }
      data = Join(data, extra);
      store.Put(name, EFI_IMAGE_SECURITY_DATABASE_GUID, kDatabaseAttributes, data);
    };
    apply(u"db", databases.db, databases.dbExtra);
    apply(u"dbx", databases.dbx, {});
    apply(u"dbt", databases.dbt, databases.dbtExtra);
  });
}

// The execution-table entries of the test image, in the order they were added.
json RecordsOfTestImage(Platform& platform) {
  const std::string path = emu::DevicePathText(TestImagePath());
  const json report = scenario::Report(platform);
  json records = json::array();
  for (const json& e : report["sections"]["imageSecurity"]["executionInfo"])
    if (e["devicePath"] == path) records.push_back(e);
  return records;
}

struct Outcome {
  EFI_STATUS status = EFI_SUCCESS;
  json records;
};

// Boots `board` with the databases changed and loads `image` from the fixed disk at ready to boot.
Outcome BootAndLoad(emu::Board board, const Databases& databases, const Bytes& image) {
  ApplyDatabases(board, databases);
  auto log = std::make_shared<emu::ImageRequestLog>();
  board.steps[Phase::ReadyToBoot].push_back(
      emu::LoadImageStep(log, Phase::ReadyToBoot, "checked image", "disk", TestImagePath(), image));
  Platform platform(board);
  platform.Boot();
  EXPECT_TRUE(platform.GetCore().Faults().empty());
  Outcome outcome;
  EXPECT_EQ(log->requests.size(), 1u);
  if (!log->requests.empty()) outcome.status = log->requests.back().status;
  outcome.records = RecordsOfTestImage(platform);
  return outcome;
}

std::string StatusName(EFI_STATUS status) { return status == EFI_SUCCESS ? "admitted" : "refused"; }

// Admitted without a record, or refused with the one record of an image not admitted (action 1).
void ExpectVerdict(const Outcome& outcome, EFI_STATUS expected) {
  EXPECT_EQ(StatusName(outcome.status), StatusName(expected));
  if (expected == EFI_SUCCESS) {
    EXPECT_TRUE(outcome.records.empty());
  } else {
    EXPECT_EQ(outcome.records.size(), 1u);
    if (!outcome.records.empty()) EXPECT_EQ(outcome.records[0]["action"], 1);
  }
}

// ---- revocation from a point in time against timestamps past 2038 and 2106 -----------------------

// "db" holds the long-lived CA as well, "dbt" its timestamp root; "dbx" revokes the signer by the
// SHA-256 of its certificate from a time. A signature timestamped before that time still stands.
TEST(SecureBootFailClosed, ASignerRevokedFromATimeStaysRevokedForEveryLaterTimestamp) {
  const Bytes signerHash = TbsHash("stamp-signer.der", "sha256");
  ASSERT_EQ(signerHash.size(), 32u);
  struct Row {
    const char* image;  // app64-stamped-<signing time>.efi
    EFI_TIME revokedFrom;
    EFI_STATUS expected;
  } rows[] = {
      // Signed a fortnight before 2^31 seconds (2038-01-19 03:14:08).
      {"20371231T000000", UtcTime(2030, 1, 1), EFI_ACCESS_DENIED},
      {"20371231T000000", UtcTime(2037, 12, 31), EFI_ACCESS_DENIED},
      {"20371231T000000", UtcTime(2037, 12, 31, 0, 0, 1), EFI_SUCCESS},
      {"20371231T000000", UtcTime(2040, 1, 1), EFI_SUCCESS},
      // Signed at 2^31 seconds exactly.
      {"20380119T031408", UtcTime(2030, 1, 1), EFI_ACCESS_DENIED},
      {"20380119T031408", UtcTime(2038, 1, 19, 3, 14, 7), EFI_ACCESS_DENIED},
      {"20380119T031408", UtcTime(2038, 1, 19, 3, 14, 8), EFI_ACCESS_DENIED},
      {"20380119T031408", UtcTime(2038, 1, 19, 3, 14, 9), EFI_SUCCESS},
      // Signed 2040-01-01.
      {"20400101T000000", UtcTime(2030, 1, 1), EFI_ACCESS_DENIED},
      {"20400101T000000", UtcTime(2039, 12, 31, 23, 59, 59), EFI_ACCESS_DENIED},
      {"20400101T000000", UtcTime(2040, 1, 1, 0, 0, 1), EFI_SUCCESS},
      // Signed at 2^32 seconds (2106-02-07 06:28:16).
      {"21060207T062816", UtcTime(2030, 1, 1), EFI_ACCESS_DENIED},
      {"21060207T062816", UtcTime(2106, 2, 7, 6, 28, 16), EFI_ACCESS_DENIED},
      {"21060207T062816", UtcTime(2106, 2, 7, 6, 28, 17), EFI_SUCCESS},
      {"21060207T062816", UtcTime(2200, 1, 1), EFI_SUCCESS},
  };
  for (const Row& row : rows) {
    const EFI_TIME& t = row.revokedFrom;
    SCOPED_TRACE(std::string("signed ") + row.image + ", revoked from " + std::to_string(t.Year) + "-" +
                 std::to_string(t.Month) + "-" + std::to_string(t.Day) + " " + std::to_string(t.Hour) + ":" +
                 std::to_string(t.Minute) + ":" + std::to_string(t.Second));
    Databases databases;
    databases.dbExtra = SecureBootFixture("db-stamp-ca.esl");
    databases.dbtExtra = SecureBootFixture("dbt-stamp-tsa.esl");
    databases.dbx = CertificateHashList(EFI_CERT_X509_SHA256_GUID, signerHash, row.revokedFrom);
    const Bytes image = SecureBootFixture(std::string("app64-stamped-") + row.image + ".efi");
    const Outcome outcome = BootAndLoad(emu::DefaultBoard(), databases, image);
    ExpectVerdict(outcome, row.expected);
  }
}

// ---- a CA revoked by its certificate hash ---------------------------------------------------------

// The fixtures' signatures carry only the signer's certificate (sbsign and osslsigncode -certs
// signer.crt); the chain the signature service verifies ends at the "db" certificate that anchors
// it, and a certificate-hash entry in "dbx" forbids a signature when any certificate of that chain
// has its hash.
TEST(SecureBootFailClosed, ACertificateHashInDbxForbidsEveryCertificateOfTheVerifiedChainAnchorIncluded) {
  const Bytes boardDb = SecureBootFixture("db.esl");
  const Bytes bothCas = Join(boardDb, SecureBootFixture("db-other-ca.esl"));
  struct Row {
    const char* what;
    const char* image;
    Bytes db;
    Bytes dbx;
    EFI_STATUS expected;
  } rows[] = {
      {"the db CA by its SHA-256", "driver-sha256.efi", boardDb,
       CertificateHashList(EFI_CERT_X509_SHA256_GUID, TbsHash("db-ca.der", "sha256"), EFI_TIME{}), EFI_ACCESS_DENIED},
      {"the db CA by its SHA-384", "driver-sha256.efi", boardDb,
       CertificateHashList(EFI_CERT_X509_SHA384_GUID, TbsHash("db-ca.der", "sha384"), EFI_TIME{}), EFI_ACCESS_DENIED},
      {"the db CA by its SHA-256, an image signed by sbsign", "driver-sbsign.efi", boardDb,
       CertificateHashList(EFI_CERT_X509_SHA256_GUID, TbsHash("db-ca.der", "sha256"), EFI_TIME{}), EFI_ACCESS_DENIED},
      {"the second db CA by its SHA-256", "driver-wrong-key.efi", bothCas,
       CertificateHashList(EFI_CERT_X509_SHA256_GUID, TbsHash("other-ca.der", "sha256"), EFI_TIME{}),
       EFI_ACCESS_DENIED},
      {"the db CA as a certificate", "driver-sha256.efi", boardDb, SecureBootFixture("dbx-db-ca.esl"),
       EFI_ACCESS_DENIED},
      {"the signer by its SHA-256", "driver-sha256.efi", boardDb,
       CertificateHashList(EFI_CERT_X509_SHA256_GUID, TbsHash("signer.der", "sha256"), EFI_TIME{}), EFI_ACCESS_DENIED},
      // Revoked from a time: the timestamp (made with the fixtures, years before 2030) still stands.
      {"the db CA from 2030, a signature timestamped earlier", "driver-timestamped.efi", boardDb,
       CertificateHashList(EFI_CERT_X509_SHA256_GUID, TbsHash("db-ca.der", "sha256"), UtcTime(2030, 1, 1)),
       EFI_SUCCESS},
      {"the db CA from 2020, a signature timestamped later", "driver-timestamped.efi", boardDb,
       CertificateHashList(EFI_CERT_X509_SHA256_GUID, TbsHash("db-ca.der", "sha256"), UtcTime(2020, 1, 1)),
       EFI_ACCESS_DENIED},
      // Outside the chain: the platform key above the anchor, and an unrelated CA.
      {"the db CA's issuer by its SHA-256", "driver-sha256.efi", boardDb,
       CertificateHashList(EFI_CERT_X509_SHA256_GUID, TbsHash("pk.crt", "sha256"), EFI_TIME{}), EFI_SUCCESS},
      {"an unrelated CA by its SHA-256", "driver-sha256.efi", bothCas,
       CertificateHashList(EFI_CERT_X509_SHA256_GUID, TbsHash("other-ca.der", "sha256"), EFI_TIME{}), EFI_SUCCESS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Databases databases;
    databases.db = row.db;
    databases.dbx = row.dbx;
    const Outcome outcome = BootAndLoad(emu::DefaultBoard(), databases, SecureBootFixture(row.image));
    ExpectVerdict(outcome, row.expected);
  }
}

// ---- a "dbx" that cannot be walked to its end ------------------------------------------------------

// A list whose sizes do not let the walk reach the end of "dbx" leaves everything after it
// unread: such a "dbx" forbids every signature and digest, as an unreadable one does. In "db" a
// list that cannot be walked admits nothing (the lists before it still do).
TEST(SecureBootFailClosed, ADbxThatCannotBeWalkedToItsEndForbidsEverything) {
  const Bytes digest = OsslsigncodeDigest("driver-sha256.efi");  // also the digest of the unsigned driver.efi
  ASSERT_EQ(digest.size(), 32u);
  Bytes otherDigest = digest;
  otherDigest[0] ^= 0xFF;
  const Bytes own = OneEntryList(EFI_CERT_SHA256_GUID, digest);
  const Bytes other = OneEntryList(EFI_CERT_SHA256_GUID, otherDigest);
  auto withListSize = [](Bytes list, uint32_t size) {
    PutU32(list, 16, size);
    return list;
  };
  auto withHeaderSize = [](Bytes list, uint32_t size) {
    PutU32(list, 20, size);
    return list;
  };
  const Bytes boardDb = SecureBootFixture("db.esl");
  const Bytes withDriverHash = Join(boardDb, SecureBootFixture("db-driver-hash.esl"));
  struct Row {
    const char* what;
    const char* image;
    Bytes db;
    Bytes dbx;
    EFI_STATUS expected;
  } rows[] = {
      {"another digest", "driver-sha256.efi", boardDb, other, EFI_SUCCESS},
      {"no list at all", "driver-sha256.efi", boardDb, {}, EFI_SUCCESS},
      {"the own digest", "driver-sha256.efi", boardDb, Join(other, own), EFI_ACCESS_DENIED},
      {"the own digest inside a list sized 27", "driver-sha256.efi", boardDb, withListSize(own, 27), EFI_ACCESS_DENIED},
      {"the own digest inside a list sized 0", "driver-sha256.efi", boardDb, withListSize(own, 0), EFI_ACCESS_DENIED},
      {"the own digest after a list sized 20", "driver-sha256.efi", boardDb, Join(withListSize(other, 20), own),
       EFI_ACCESS_DENIED},
      {"the own digest inside a list running past the variable", "driver-sha256.efi", boardDb,
       Join(other, withListSize(own, static_cast<uint32_t>(own.size() + 1))), EFI_ACCESS_DENIED},
      {"the own digest after a header running past its list", "driver-sha256.efi", boardDb,
       Join(withHeaderSize(other, 0x1000), own), EFI_ACCESS_DENIED},
      {"another digest and bytes too few for a list", "driver-sha256.efi", boardDb, Join(other, Bytes(27, 0)),
       EFI_ACCESS_DENIED},
      // Unsigned, admitted by its digest in "db": only the digest look-ups walk "dbx".
      {"unsigned, another digest", "driver.efi", withDriverHash, other, EFI_SUCCESS},
      {"unsigned, the own digest after a list sized 20", "driver.efi", withDriverHash,
       Join(withListSize(other, 20), own), EFI_ACCESS_DENIED},
      {"unsigned, another digest after a list sized 0", "driver.efi", withDriverHash,
       Join(withListSize(other, 0), other), EFI_ACCESS_DENIED},
      // "db" as it was: a list that cannot be walked admits nothing, those before it still do.
      {"db: the CA after a list sized 0", "driver-sha256.efi", Join(withListSize(other, 0), boardDb), other,
       EFI_ACCESS_DENIED},
      {"db: the CA before a list sized 0", "driver-sha256.efi", Join(boardDb, withListSize(other, 0)), other,
       EFI_SUCCESS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Databases databases;
    databases.db = row.db;
    databases.dbx = row.dbx;
    const Outcome outcome = BootAndLoad(emu::DefaultBoard(), databases, SecureBootFixture(row.image));
    ExpectVerdict(outcome, row.expected);
  }
}

// ---- a digest that cannot be computed for lack of pool ----------------------------------------------

// One entry of the image execution information table, as far as these checks read it.
struct Record {
  uint32_t action = 0;
  size_t listSize = 0;  // of its signature list, 0 for none
};

// The entries from index `from` on (the table as the driver installed it).
std::vector<Record> RecordsFrom(emu::Core& core, uint64_t from) {
  std::vector<Record> records;
  const auto* table = static_cast<const uint8_t*>(core.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID));
  if (table == nullptr) return records;
  uint64_t count;
  std::memcpy(&count, table, 8);
  size_t offset = 8;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t action, infoSize;
    std::memcpy(&action, table + offset, 4);
    std::memcpy(&infoSize, table + offset + 4, 4);
    size_t at = offset + 8;
    for (char16_t c; std::memcpy(&c, table + at, 2), at += 2, c != 0;) {
    }
    at += emu::CopyCheckedDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(table + at)).size();
    if (i >= from) records.push_back({action, offset + infoSize - at});
    offset += infoSize;
  }
  return records;
}

uint64_t RecordCount(emu::Core& core) {
  const void* table = core.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID);
  uint64_t count = 0;
  if (table != nullptr) std::memcpy(&count, table, 8);
  return count;
}

// One load of the test image with the k-th allocation from its start failing (0: none).
struct FailedLoad {
  uint64_t k = 0;
  bool failed = false;             // an allocation was refused during the load
  std::string agent;               // who asked for it
  std::vector<std::string> calls;  // the driver functions on its call stack, innermost first
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<Record> records;  // what the load added to the execution table
  bool InDigest() const {
    for (const std::string& f : calls)
      if (f == "ComputeAuthenticodeDigest" || f == "ComputeDigest") return true;
    return false;
  }
};

// Boots `board` with the databases changed and, at ready to boot, loads the image once as it is
// and then once for every allocation that load made, with that one failing.
std::vector<FailedLoad> LoadWithEachAllocationFailing(emu::Board board, const Databases& databases,
                                                      const Bytes& image) {
  ApplyDatabases(board, databases);
  auto loads = std::make_shared<std::vector<FailedLoad>>();
  board.steps[Phase::ReadyToBoot].push_back([loads, image](Platform& platform) {
    emu::Core& core = platform.GetCore();
    auto load = [&](uint64_t k) {
      const Bytes path = TestImagePath(static_cast<unsigned>(k) + 1);
      FailedLoad l;
      l.k = k;
      const size_t failedBefore = core.FailedAllocations().size();
      const uint64_t recordsBefore = RecordCount(core);
      core.FailAllocation(k);
      l.status = emu::CoreLoadImageCheck(core, path, image, false);
      core.FailAllocation(0);
      if (core.FailedAllocations().size() > failedBefore) {
        const emu::FailedAllocation& f = core.FailedAllocations().back();
        l.failed = true;
        l.agent = f.agent;
        for (const emu::CallFrame& frame : emu::DriverFrames(f.stack)) l.calls.push_back(frame.function);
      }
      l.records = RecordsFrom(core, recordsBefore);
      loads->push_back(l);
    };
    const uint64_t before = core.AllocationCount();
    load(0);
    const uint64_t allocations = core.AllocationCount() - before;
    for (uint64_t k = 1; k <= allocations; ++k) load(k);
  });
  Platform platform(board);
  platform.Boot();
  EXPECT_TRUE(platform.GetCore().Faults().empty());
  return *loads;
}

// The four ways a forbidden image was admitted when a digest could not be computed: each of its
// digests is computed into a pool copy of the section headers, and whichever of these allocations
// fails, the image is refused; with enforcement the refusal says 1 (not admitted) with no
// signature list, in audit mode the same record is written and the load goes on. Every other
// allocation of the verification failed in turn still refuses the image too.
TEST(SecureBootFailClosed, AForbiddenImageIsRefusedWhicheverDigestAllocationFails) {
  const Bytes sha384 = OneEntryList(EFI_CERT_SHA384_GUID, OsslsigncodeDigest("driver-sha384.efi"));
  const Bytes sha512 = OneEntryList(EFI_CERT_SHA512_GUID, OsslsigncodeDigest("driver-sha512.efi"));
  ASSERT_EQ(sha384.size(), 44u + 48u);
  ASSERT_EQ(sha512.size(), 44u + 64u);
  const Bytes boardDb = SecureBootFixture("db.esl");
  struct Row {
    const char* what;
    const char* image;
    Bytes db;
    Bytes dbx;
  } rows[] = {
      {"signed with SHA-256, its SHA-384 digest in dbx", "driver-sha256.efi", boardDb, sha384},
      {"signed with SHA-256, its SHA-512 digest in dbx", "driver-sha256.efi", boardDb, sha512},
      {"unsigned, its SHA-256 digest in db and its SHA-384 digest in dbx", "driver.efi",
       Join(boardDb, SecureBootFixture("db-driver-hash.esl")), sha384},
      // The unrelated CA admits the first signature; the second one's signer chains to the
      // board's CA, which dbx holds.
      {"a good signature, then one whose CA is in dbx", "driver-two-certificates.efi",
       SecureBootFixture("db-other-ca.esl"), SecureBootFixture("dbx-db-ca.esl")},
  };
  for (const bool audit : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(audit ? "audit mode: " : "enforcing: ") + row.what);
      Databases databases;
      databases.db = row.db;
      databases.dbx = row.dbx;
      const std::vector<FailedLoad> loads = LoadWithEachAllocationFailing(
          audit ? emu::AuditBoard() : emu::DefaultBoard(), databases, SecureBootFixture(row.image));
      ASSERT_GT(loads.size(), 1u);
      // As it is: forbidden, the refusal with the digest of the forbidding check (in audit mode
      // every step is recorded with its digest and the refusal repeats the last one).
      EXPECT_EQ(loads[0].status, audit ? EFI_SUCCESS : EFI_ACCESS_DENIED);
      ASSERT_FALSE(loads[0].records.empty());
      if (!audit) EXPECT_EQ(loads[0].records.back().action, 1u);
      EXPECT_NE(loads[0].records.back().listSize, 0u);
      size_t digestPoints = 0;
      for (size_t i = 1; i < loads.size(); ++i) {
        const FailedLoad& l = loads[i];
        if (!l.failed || l.agent != "ImageSecurityDxe") continue;
        SCOPED_TRACE("allocation " + std::to_string(l.k) + " failed in " + (l.calls.empty() ? "?" : l.calls[0]) +
                     (l.calls.size() > 1 ? " < " + l.calls[1] : ""));
        if (!audit) EXPECT_EQ(l.status, EFI_ACCESS_DENIED);
        if (!l.InDigest()) continue;
        ++digestPoints;
        EXPECT_EQ(l.status, audit ? EFI_SUCCESS : EFI_ACCESS_DENIED);
        EXPECT_FALSE(l.records.empty());
        if (l.records.empty()) continue;
        EXPECT_EQ(l.records.back().action, 1u);
        EXPECT_EQ(l.records.back().listSize, 0u);
      }
      // At least the signature's (or the first) digest and the one that finds the image in dbx.
      EXPECT_GE(digestPoints, 2u);
    }
  }
}

}  // namespace
