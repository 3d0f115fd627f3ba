// Secure Boot decisions beyond the plain verdict: settings, audit mode, the signature service
// missing or failing, malformed certificate tables and signature lists, certificate-hash
// revocation against timestamps, and the calendar arithmetic of revocation times.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "platform/core/variable_store.h"
#include "security/signature_database.h"
#include "support/frame/pool.h"
#include <fstream>
#include "tests/scenario/command_run.h"
#include "tests/security/secure_boot_fixture.h"

namespace {

using sectest::ExecutionTable;
using sectest::Fixture;
using sectest::FixturePath;
using sectest::Get;
using sectest::Put;

// The security directory of a PE32+ image.
size_t SecurityEntry(const std::vector<uint8_t>& image) { return Get<uint32_t>(image, 0x3C) + 24 + 144; }

// The DER of the first signature of a signed fixture.
std::vector<uint8_t> SignatureDer(const std::vector<uint8_t>& image) {
  // The security directory holds a file offset, not an address in the loaded image. The DER starts
  // 8 bytes further on, behind the WIN_CERTIFICATE header.
  const uint32_t start = Get<uint32_t>(image, SecurityEntry(image));
  const uint8_t* der = image.data() + start + 8;
  // The length is taken from the DER and not from the WIN_CERTIFICATE, so that padding is left
  // out. A second byte below 0x80 is the length itself; otherwise its low 7 bits say how many
  // big-endian length bytes follow. For 30 82 06 2C, n is 2, the length 0x62C = 1580, the header 4
  // bytes and the result 1584 bytes.
  size_t length = der[1];
  size_t header = 2;
  if (length & 0x80) {
    const size_t n = length & 0x7F;
    length = 0;
    for (size_t i = 0; i < n; ++i) length = (length << 8) | der[2 + i];
    header += n;
  }
  return std::vector<uint8_t>(der, der + header + length);
}

// The image with its certificate table replaced by `table` (at the same place, ending the file).
std::vector<uint8_t> WithTable(std::vector<uint8_t> image, const std::vector<uint8_t>& table) {
  // Cutting at the table's start drops whatever follows it, so the table must be the last thing in
  // the file. The directory keeps its offset and only its size field is rewritten, which makes the
  // new table end exactly with the file.
  const uint32_t start = Get<uint32_t>(image, SecurityEntry(image));
  image.resize(start);
  image.insert(image.end(), table.begin(), table.end());
  Put<uint32_t>(image, SecurityEntry(image) + 4, static_cast<uint32_t>(table.size()));
  return image;
}

// Builds one WIN_CERTIFICATE: length, revision 0x0200, type, body. The length is written as given
// and not worked out from the body, so that a row can state a wrong one. `padTo` only lengthens
// the entry with zeros: (7, 0x0001, {}, 16) gives 16 bytes that claim to be 7.
std::vector<uint8_t> Certificate(uint32_t length, uint16_t type, const std::vector<uint8_t>& body, size_t padTo) {
  std::vector<uint8_t> entry(8);
  Put<uint32_t>(entry, 0, length);
  Put<uint16_t>(entry, 4, 0x0200);
  Put<uint16_t>(entry, 6, type);
  entry.insert(entry.end(), body.begin(), body.end());
  entry.resize(std::max(entry.size(), padTo), 0);
  return entry;
}

// In a WIN_CERT_TYPE_EFI_GUID certificate a GUID naming the format stands between the 8-byte
// header and the data, so callers add 16 to the length.
std::vector<uint8_t> GuidBody(const EFI_GUID& guid, const std::vector<uint8_t>& der) {
  std::vector<uint8_t> body(16);
  std::memcpy(body.data(), &guid, 16);
  body.insert(body.end(), der.begin(), der.end());
  return body;
}

std::vector<uint8_t> Bytes8() { return std::vector<uint8_t>(8, 0x5A); }

// Adding 7 and clearing the low three bits rounds up to a multiple of 8: 13 becomes 16, and 16
// stays 16.
size_t Round8(size_t n) { return (n + 7) & ~size_t{7}; }

class SecureBootPolicyTest : public sectest::SecureBootFixture {
 protected:
  // The action codes in table order. The result is empty when no table is installed, so an empty
  // expectation means that nothing was recorded.
  std::vector<UINT32> Actions() {
    std::vector<UINT32> actions;
    for (const auto& e : ExecutionTable(core)) actions.push_back(e.action);
    return actions;
  }
};

TEST_F(SecureBootPolicyTest, SwitchAndAuditModeDecideWhetherImagesAreChecked) {
  const std::vector<uint8_t> garbage(300, 0x5A);
  struct Row {
    int secureBoot;  // -1: variable absent, -2: empty
    int auditMode;   // -1: absent
    EFI_STATUS expected;
    std::vector<UINT32> actions;
  } rows[] = {
      {0, 0, EFI_SUCCESS, {}},         {0, -1, EFI_SUCCESS, {}},
      {-1, 0, EFI_ACCESS_DENIED, {0}},                            // absent counts as on
      {-2, 0, EFI_ACCESS_DENIED, {0}},                            // empty too
      {1, 0, EFI_ACCESS_DENIED, {0}},  {0, 1, EFI_SUCCESS, {0}},  // audit: checked, recorded, admitted
      {0, 2, EFI_ACCESS_DENIED, {0}},                             // any other non-zero value checks and enforces
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.secureBoot) + "/" + std::to_string(row.auditMode));
    core.InstallConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr);
    core.Variables().Remove(u"SecureBoot", EFI_GLOBAL_VARIABLE);
    core.Variables().Remove(u"AuditMode", EFI_GLOBAL_VARIABLE);
    if (row.secureBoot >= 0) SetGlobal(u"SecureBoot", static_cast<uint8_t>(row.secureBoot));
    if (row.secureBoot == -2)
      core.Variables().Put(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, {});
    if (row.auditMode >= 0) SetGlobal(u"AuditMode", static_cast<uint8_t>(row.auditMode));
    Arm();  // "SecureBoot" is read when verification is armed
    EXPECT_EQ(Verify(garbage), row.expected);
    EXPECT_EQ(Actions(), row.actions);
  }
}

TEST_F(SecureBootPolicyTest, NonPeImagesAreRefusedUnparsedWithoutASignatureList) {
  std::vector<uint8_t> te = Fixture("app64-aligned.efi");
  te[0] = 'V';
  te[1] = 'Z';  // not a TE image the reader accepts: still action 0
  // One image shorter than the 64-byte DOS header, one without a signature, and one with the TE
  // signature written over the "MZ" of a whole PE file.
  const std::vector<std::vector<uint8_t>> images = {std::vector<uint8_t>(63, 'M'), std::vector<uint8_t>(4096, 0), te};
  for (const auto& image : images) {
    core.InstallConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr);
    EXPECT_EQ(Verify(image), EFI_ACCESS_DENIED);
    const auto table = ExecutionTable(core);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].action, 0u);
    EXPECT_TRUE(table[0].list.empty());
    // The size covers the action and size fields (8 bytes), the UTF-16 name with its 2-byte
    // terminator, and the device path. Nothing is left over for a signature list.
    EXPECT_EQ(table[0].infoSize, 8 + table[0].name.size() * 2 + 2 + path.size());
  }
}

TEST_F(SecureBootPolicyTest, AMissingOrFailingSignatureServiceAdmitsNothing) {
  // Missing at arming: action 13, no list; in audit mode recorded and admitted.
  Arm();
  gSignatureService = nullptr;
  armed_ = true;
  EXPECT_EQ(Verify(Fixture("driver-sha256.efi")), EFI_ACCESS_DENIED);
  EXPECT_EQ(Actions(), std::vector<UINT32>{13});
  EXPECT_TRUE(ExecutionTable(core)[0].list.empty());
  SetGlobal(u"AuditMode", 1);
  EXPECT_EQ(Verify(Fixture("driver-sha512.efi")), EFI_SUCCESS);

  // A service whose operations fail: nothing it cannot verify is admitted.
  struct Row {
    const char* what;
    std::function<void(emu::SignatureService&)> knob;
    std::vector<UINT32> actions;
    size_t listSize;  // of the refusal record
  } rows[] = {
      {"digest algorithm query",
       [](auto& s) { s.FailOperation(PKCS7_OP_DIGEST_ALGORITHM, EFI_DEVICE_ERROR); },
       {1},
       44 + 64},
      {"db verification", [](auto& s) { s.FailOperation(PKCS7_OP_VERIFY_DB, EFI_DEVICE_ERROR); }, {1}, 44 + 64},
      // No digest can be computed for the signature, so "dbx" cannot be asked about it: the
      // image counts as forbidden, action 1, nothing attached.
      {"hashing", [](auto& s) { s.FailHashRegions(EFI_DEVICE_ERROR); }, {1}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetGlobal(u"AuditMode", 0);
    core.InstallConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr);
    emu::SignatureService failing;
    failing.Install(core);
    row.knob(failing);
    gSignatureService = failing.Protocol();
    EXPECT_EQ(Verify(Fixture("driver-sha256.efi")), EFI_ACCESS_DENIED);
    EXPECT_EQ(Actions(), row.actions);
    EXPECT_EQ(ExecutionTable(core)[0].list.size(), row.listSize);
  }
  // A table without a PKCS#7 signature is walked to its end with no digest asked for; when none
  // can be computed afterwards, the refusal keeps the code of a complete walk (3), nothing attached.
  core.InstallConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr);
  emu::SignatureService failing;
  failing.Install(core);
  failing.FailHashRegions(EFI_DEVICE_ERROR);
  gSignatureService = failing.Protocol();
  const EFI_GUID notPkcs7 = Guid("0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f");
  EXPECT_EQ(Verify(WithTable(Fixture("driver-sha256.efi"), Certificate(32, 0x0EF1, GuidBody(notPkcs7, Bytes8()), 32))),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(Actions(), std::vector<UINT32>{3});
  EXPECT_TRUE(ExecutionTable(core)[0].list.empty());
}

TEST_F(SecureBootPolicyTest, AnUnreadableDbxForbidsEverythingAnUnreadableDbAdmitsNothing) {
  // If "dbx" cannot be read, nothing shows that the image is not revoked, so a signature that "db"
  // trusts does not help. Passing EFI_SUCCESS below takes the injected failure away again.
  core.Variables().FailGet(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID, EFI_DEVICE_ERROR);
  EXPECT_EQ(Verify(Fixture("driver-sha256.efi")), EFI_ACCESS_DENIED);
  EXPECT_EQ(Actions(), std::vector<UINT32>{1});
  core.Variables().FailGet(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID, EFI_SUCCESS);
  core.Variables().FailGet(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, EFI_DEVICE_ERROR);
  EXPECT_EQ(Verify(Fixture("driver-sha256.efi")), EFI_ACCESS_DENIED);
  core.Variables().FailGet(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, EFI_SUCCESS);
  // The same image is admitted once both reads work, so the refusals above came from the injected
  // errors and left no lasting state behind.
  EXPECT_EQ(Verify(Fixture("driver-sha256.efi")), EFI_SUCCESS);
}

TEST_F(SecureBootPolicyTest, AuditModeRecordsEveryCertificateAndDigestAndAdmits) {
  SetGlobal(u"AuditMode", 1);
  struct Row {
    const char* image;
    // Null means no "dbx" at all. The loop removes the variable before each row, so one row's
    // revocations do not reach the next.
    const char* dbx;
    std::vector<UINT32> actions;  // certificate, SHA-256, SHA-384, SHA-512
  } rows[] = {
      // Admitted by its signature: the signer certificate (10; the signature carries no other, so
      // the chain stack is empty), then each digest neither forbidden nor needed (9).
      {"driver-sbsign.efi", nullptr, {10, 9, 9, 9}},
      // Forbidden by its signer's CA in "dbx": the walk goes on, the closing refusal equals the
      // SHA-512 entry and is dropped.
      {"driver-sbsign.efi", "dbx-db-ca.esl", {9, 9, 9, 9}},
      // Its SHA-256 digest in "dbx": found already in the walk (a digest list of the signature's
      // algorithm), so its signer is not admitted (9), then 12 for that digest.
      {"app64-signed.efi", "dbx-app64.esl", {9, 12, 9, 9}},
      // Unsigned, nothing admits it: three digests and no certificate.
      {"app64.efi", nullptr, {9, 9, 9}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.image) + (row.dbx ? row.dbx : ""));
    core.InstallConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr);
    core.Variables().Remove(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID);
    if (row.dbx) SetDatabase(u"dbx", Fixture(row.dbx));
    // Even the images that "dbx" forbids are admitted here; in audit mode only the recorded
    // actions tell the rows apart.
    EXPECT_EQ(Verify(Fixture(row.image)), EFI_SUCCESS);
    const auto table = ExecutionTable(core);
    EXPECT_EQ(Actions(), row.actions);
    // Rows with four actions start with the signer certificate, followed by the digests. The
    // unsigned image has no certificate entry, so its first entry is a digest and these indexes
    // would not fit.
    if (row.actions.size() == 4) {
      EXPECT_EQ(table[0].list, sectest::OneEntryList(EFI_CERT_X509_GUID, Fixture("signer.der")));
      // The first 16 bytes of a signature list are its type GUID, which tells which digest the
      // entry carries.
      EXPECT_EQ(std::memcmp(table[1].list.data(), &EFI_CERT_SHA256_GUID, 16), 0);
      EXPECT_EQ(std::memcmp(table[3].list.data(), &EFI_CERT_SHA512_GUID, 16), 0);
    }
  }
}

TEST_F(SecureBootPolicyTest, MalformedCertificateTablesAdmitNothingBySignature) {
  // A signature whose WIN_CERTIFICATE needs padding to a multiple of 8.
  const char* candidates[] = {"driver-sha256.efi", "driver-sha384.efi", "driver-sha512.efi", "driver-sbsign.efi"};
  std::vector<uint8_t> base, der;
  for (const char* name : candidates) {
    base = Fixture(name);
    der = SignatureDer(base);
    if ((der.size() + 8) % 8 != 0) break;
  }
  ASSERT_NE((der.size() + 8) % 8, 0u);
  const uint32_t n = static_cast<uint32_t>(der.size() + 8);
  const std::vector<uint8_t> good = Certificate(n, 0x0002, der, Round8(n));
  const std::vector<uint8_t> other = Certificate(16, 0x0001, std::vector<uint8_t>(8, 0xAB), 16);
  struct Row {
    const char* what;
    std::vector<uint8_t> table;
    EFI_STATUS expected;
  } rows[] = {
      {"well formed", good, EFI_SUCCESS},
      {"after a certificate of another type",
       [&] {
         std::vector<uint8_t> t = other;
         t.insert(t.end(), good.begin(), good.end());
         return t;
       }(),
       EFI_SUCCESS},
      {"as WIN_CERT_TYPE_EFI_GUID with the PKCS#7 GUID",
       Certificate(n + 16, 0x0EF1, GuidBody(EFI_CERT_TYPE_PKCS7_GUID, der), Round8(n + 16)), EFI_SUCCESS},
      {"as WIN_CERT_TYPE_EFI_GUID with another GUID",
       Certificate(n + 16, 0x0EF1, GuidBody(EFI_CERT_X509_GUID, der), Round8(n + 16)), EFI_ACCESS_DENIED},
      {"no padding after an unaligned length", Certificate(n, 0x0002, der, n), EFI_ACCESS_DENIED},
      {"length 0", Certificate(0, 0x0002, der, Round8(n)), EFI_ACCESS_DENIED},
      {"length 7", Certificate(7, 0x0002, der, Round8(n)), EFI_ACCESS_DENIED},
      {"length 8", Certificate(8, 0x0002, der, Round8(n)), EFI_ACCESS_DENIED},
      {"length past the table", Certificate(n + 64, 0x0002, der, Round8(n)), EFI_ACCESS_DENIED},
      {"a good one then a length past the table",
       [&] {
         std::vector<uint8_t> t = good;
         const auto bad = Certificate(0x1000, 0x0002, der, Round8(n));
         t.insert(t.end(), bad.begin(), bad.end());
         return t;
       }(),
       EFI_ACCESS_DENIED},
      {"other type of length 7", Certificate(7, 0x0001, {}, 16), EFI_ACCESS_DENIED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    core.InstallConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr);
    EXPECT_EQ(Verify(WithTable(base, row.table)), row.expected);
  }
  // A table the signature no longer counts in still admits an image whose digest is in "db".
  SetDatabase(u"db", Fixture("db-driver-hash.esl"));
  EXPECT_EQ(Verify(WithTable(Fixture("driver-sha256.efi"), Certificate(7, 0x0002, der, Round8(n)))), EFI_SUCCESS);

  // The directory pointing outside the file, or truncated with the file: unparsable (action 0).
  SetDatabase(u"db", Fixture("db.esl"));
  for (uint32_t extra : {8u, 0x10000u}) {
    std::vector<uint8_t> image = Fixture("driver-sha256.efi");
    Put<uint32_t>(image, SecurityEntry(image) + 4, Get<uint32_t>(image, SecurityEntry(image) + 4) + extra);
    core.InstallConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr);
    EXPECT_EQ(Verify(image), EFI_ACCESS_DENIED);
    EXPECT_EQ(Actions(), std::vector<UINT32>{0});
  }
}

// The SHA-256 of the signer certificate's to-be-signed part, as openssl's own parser cuts it out.
std::vector<uint8_t> SignerTbsSha256() {
  // -strparse 4 steps over the outer SEQUENCE's tag and length, which take 4 bytes for a content
  // of 256 to 65535 bytes, and cuts out the element found there, the to-be-signed part.
  const std::string tbs = ::testing::TempDir() + "/signer-tbs.der";
  const scenario::CommandRun run = scenario::RunCommand(
      "openssl asn1parse -inform DER -in " + FixturePath("signer.der") + " -strparse 4 -noout -out " + tbs +
      " >/dev/null && openssl dgst -sha256 -binary " + tbs + " | od -An -tx1 -v");
  std::vector<uint8_t> hash;
  // Collects the pairs of hex digits that od prints and skips the blanks and line ends between
  // them. After a pair, the extra step and the loop's own step pass both digits: " 3a 07" gives
  // 0x3A and 0x07. If a command fails, the result is not 32 bytes long, which the caller checks.
  for (size_t i = 0; i + 1 < run.out.size(); ++i)
    if (std::isxdigit(run.out[i]) && std::isxdigit(run.out[i + 1])) {
      hash.push_back(static_cast<uint8_t>(std::stoi(run.out.substr(i, 2), nullptr, 16)));
      ++i;
    }
  return hash;
}

// The signing time of the timestamped fixture, as osslsigncode reads it.
uint64_t TimestampOf(const std::string& name) {
  const scenario::CommandRun run = scenario::RunCommand("osslsigncode verify -in " + FixturePath(name) + " 2>&1");
  const std::string marker = "Timestamp time: ";
  const size_t at = run.out.find(marker);
  // Zero stands for "no timestamp found"; the caller asserts a value above it before computing
  // times around it.
  if (at == std::string::npos) return 0;
  struct tm tm {};
  strptime(run.out.c_str() + at + marker.size(), "%b %d %H:%M:%S %Y", &tm);
  // timegm reads the fields as UTC, so the result does not depend on the time zone of the machine
  // running the test.
  return static_cast<uint64_t>(timegm(&tm));
}

// Converts Unix seconds to a UTC EFI_TIME. struct tm counts years from 1900 and months from 0,
// hence the two corrections; fields not set here stay zero. TimeOf(0) is 1970-01-01 00:00:00.
EFI_TIME TimeOf(uint64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  EFI_TIME e{};
  e.Year = static_cast<UINT16>(tm.tm_year + 1900);
  e.Month = static_cast<UINT8>(tm.tm_mon + 1);
  e.Day = static_cast<UINT8>(tm.tm_mday);
  e.Hour = static_cast<UINT8>(tm.tm_hour);
  e.Minute = static_cast<UINT8>(tm.tm_min);
  e.Second = static_cast<UINT8>(tm.tm_sec);
  return e;
}

// A certificate-hash list (EFI_CERT_X509_SHA256: hash, then the revocation time), a layout
// efitools cannot make; checked against the UEFI sizes below.
std::vector<uint8_t> CertificateHashList(const std::vector<uint8_t>& hash, const EFI_TIME& revoked) {
  // A 28-byte list header, a 16-byte owner, a 32-byte hash and a 16-byte EFI_TIME, 92 bytes in
  // all. The hash therefore starts at 44 and the time at 76, and SignatureSize covers the last
  // three parts, 64 bytes.
  std::vector<uint8_t> list(28 + 16 + 32 + 16, 0);
  std::memcpy(list.data(), &EFI_CERT_X509_SHA256_GUID, 16);
  Put<uint32_t>(list, 16, static_cast<uint32_t>(list.size()));
  Put<uint32_t>(list, 20, 0);
  Put<uint32_t>(list, 24, 16 + 32 + 16);
  std::memcpy(list.data() + 44, hash.data(), 32);
  std::memcpy(list.data() + 76, &revoked, 16);
  return list;
}

// A signature survives the revocation of its certificate only if a timestamp trusted through "dbt"
// is strictly earlier than the revocation time. The rows sit on both sides of that edge: signedAt
// + 1 admits, signedAt refuses.
TEST_F(SecureBootPolicyTest, ACertificateHashRevokesFromItsTimeUnlessATimestampIsEarlier) {
  const std::vector<uint8_t> hash = SignerTbsSha256();
  ASSERT_EQ(hash.size(), 32u);
  const uint64_t signedAt = TimestampOf("driver-timestamped.efi");
  ASSERT_GT(signedAt, 0u);
  EFI_TIME invalid{};
  invalid.Year = 2030;
  invalid.Month = 13;
  invalid.Day = 1;
  // A valid date as late as the 16-bit year allows. Its seconds do not fit in 32 bits, so a
  // truncated conversion could place it before the timestamp and refuse the image.
  EFI_TIME huge = TimeOf(0);
  huge.Year = 0xFFFF;
  struct Row {
    const char* what;
    const char* image;
    EFI_TIME revoked;
    bool withDbt;
    EFI_STATUS expected;
  } rows[] = {
      {"all-zero time: revoked always", "driver-timestamped.efi", EFI_TIME{}, true, EFI_ACCESS_DENIED},
      {"invalid time: revoked always", "driver-timestamped.efi", invalid, true, EFI_ACCESS_DENIED},
      {"revoked after the timestamp", "driver-timestamped.efi", TimeOf(signedAt + 1), true, EFI_SUCCESS},
      {"revoked in the year 65535", "driver-timestamped.efi", huge, true, EFI_SUCCESS},
      {"revoked at the timestamp", "driver-timestamped.efi", TimeOf(signedAt), true, EFI_ACCESS_DENIED},
      {"revoked before the timestamp", "driver-timestamped.efi", TimeOf(signedAt - 3600), true, EFI_ACCESS_DENIED},
      {"no timestamp authority in dbt", "driver-timestamped.efi", TimeOf(signedAt + 1), false, EFI_ACCESS_DENIED},
      {"no timestamp on the image", "driver-sha256.efi", TimeOf(signedAt + 1), true, EFI_ACCESS_DENIED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetDatabase(u"dbx", CertificateHashList(hash, row.revoked));
    // The previous row may have removed "dbt", so each row sets or removes it anew.
    if (row.withDbt)
      SetDatabase(u"dbt", Fixture("dbt.esl"));
    else
      core.Variables().Remove(u"dbt", EFI_IMAGE_SECURITY_DATABASE_GUID);
    EXPECT_EQ(Verify(Fixture(row.image)), row.expected);
  }
  // The hash of a certificate outside the chain forbids nothing.
  std::vector<uint8_t> other = hash;
  // One flipped bit makes a hash that matches no certificate in the chain. The all-zero time is
  // the strictest one, so the admission is due to the hash alone.
  other[0] ^= 1;
  SetDatabase(u"dbx", CertificateHashList(other, EFI_TIME{}));
  EXPECT_EQ(Verify(Fixture("driver-sha256.efi")), EFI_SUCCESS);
}

TEST_F(SecureBootPolicyTest, SignatureListsWhoseSizesDoNotAddUpAreNotTrusted) {
  const std::vector<uint8_t> ca = Fixture("db.esl");
  const std::vector<uint8_t> unrelated = Fixture("db-other-ca.esl");
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<uint8_t> unknownType = unrelated;
  unknownType[0] ^= 0xFF;  // a list type nobody knows, with well-formed sizes
  struct Row {
    const char* what;
    std::vector<uint8_t> db;
    EFI_STATUS expected;
  } rows[] = {
      {"an unknown list between two X.509 lists", join(join(unrelated, unknownType), ca), EFI_SUCCESS},
      {"a zero SignatureListSize first",
       [&] {
         std::vector<uint8_t> bad = unrelated;
         Put<uint32_t>(bad, 16, 0);
         return join(bad, ca);
       }(),
       EFI_ACCESS_DENIED},
      {"a header size past its list",
       [&] {
         std::vector<uint8_t> bad = ca;
         Put<uint32_t>(bad, 20, 0x10000);
         return bad;
       }(),
       EFI_ACCESS_DENIED},
      {"a list past the variable",
       [&] {
         std::vector<uint8_t> bad = ca;
         Put<uint32_t>(bad, 16, static_cast<uint32_t>(bad.size() + 1));
         return bad;
       }(),
       EFI_ACCESS_DENIED},
      {"a zero SignatureSize",
       [&] {
         std::vector<uint8_t> bad = ca;
         Put<uint32_t>(bad, 24, 0);
         return bad;
       }(),
       EFI_ACCESS_DENIED},
      {"a SignatureSize of the owner alone",
       [&] {
         std::vector<uint8_t> bad = ca;
         Put<uint32_t>(bad, 24, 16);
         return bad;
       }(),
       EFI_ACCESS_DENIED},
      {"a list shorter than its header", std::vector<uint8_t>(ca.begin(), ca.begin() + 20), EFI_ACCESS_DENIED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetDatabase(u"db", row.db);
    EXPECT_EQ(Verify(Fixture("driver-sha256.efi")), row.expected);
  }
}

// Stores the fields unchecked, so the rows can also build dates that do not exist.
EFI_TIME At(UINT16 year, UINT8 month, UINT8 day, UINT8 hour, UINT8 minute, UINT8 second) {
  EFI_TIME t{};
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  return t;
}

// Second 60 is accepted and counts into the next minute: 2023-12-31 23:59:60 gives 1704067200, the
// first second of 2024. Second 61 is refused.
TEST(EfiTimeToSecondsTest, CountsGregorianSecondsAndRefusesTimesOutsideTheCalendar) {
  struct Row {
    EFI_TIME time;
    EFI_STATUS status;
    UINT64 seconds;
  } rows[] = {
      {At(1970, 1, 1, 0, 0, 0), EFI_SUCCESS, 0},
      {At(2000, 3, 1, 0, 0, 0), EFI_SUCCESS, 951868800},
      {At(2024, 2, 29, 12, 34, 56), EFI_SUCCESS, 1709210096},
      {At(2100, 3, 1, 0, 0, 0), EFI_SUCCESS, 4107542400},  // 2100 is no leap year
      {At(2023, 12, 31, 23, 59, 60), EFI_SUCCESS, 1704067200},
      {At(65535, 12, 31, 23, 59, 59), EFI_SUCCESS, 2005949145599},
      {At(1969, 12, 31, 23, 59, 59), EFI_INVALID_PARAMETER, 0},
      {At(2020, 0, 1, 0, 0, 0), EFI_INVALID_PARAMETER, 0},
      {At(2020, 13, 1, 0, 0, 0), EFI_INVALID_PARAMETER, 0},
      {At(2020, 1, 0, 0, 0, 0), EFI_INVALID_PARAMETER, 0},
      {At(2020, 1, 32, 0, 0, 0), EFI_INVALID_PARAMETER, 0},
      {At(2020, 1, 1, 24, 0, 0), EFI_INVALID_PARAMETER, 0},
      {At(2020, 1, 1, 0, 60, 0), EFI_INVALID_PARAMETER, 0},
      {At(2020, 1, 1, 0, 0, 61), EFI_INVALID_PARAMETER, 0},
  };
  for (const Row& row : rows) {
    // 77 is no row's answer, so a refused time passes only if the function itself writes 0 to the
    // output.
    UINT64 seconds = 77;
    EXPECT_EQ(EfiTimeToSeconds(&row.time, &seconds), row.status) << row.time.Year;
    EXPECT_EQ(seconds, row.seconds) << row.time.Year;
  }
}

}  // namespace

namespace {

class SecureBootAllocationTest : public sectest::SecureBootFixture {};

// Every allocation one verification makes, failed in turn: an image the databases refuse is still
// refused, an admitted one is admitted or refused (never the other way round), and the driver
// keeps nothing but the tables it publishes.
TEST_F(SecureBootAllocationTest, EveryFailedAllocationFailsClosedAndLeaksNothing) {
  struct Row {
    const char* image;
    EFI_STATUS unfailed;
  } rows[] = {{"driver-sha256.efi", EFI_SUCCESS},
              {"driver-wrong-key.efi", EFI_ACCESS_DENIED},
              {"app64-signed.efi", EFI_SUCCESS}};
  for (const Row& row : rows) {
    const std::vector<uint8_t> image = Fixture(row.image);
    const UINT64 before = core.AllocationCount();
    ASSERT_EQ(Verify(image), row.unfailed) << row.image;
    const UINT64 allocations = core.AllocationCount() - before;
    ASSERT_GT(allocations, 0u);
    for (UINT64 k = 1; k <= allocations; ++k) {
      SCOPED_TRACE(std::string(row.image) + " allocation " + std::to_string(k));
      core.InstallConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr);
      core.InstallConfigurationTable(kDbMatchRecordGuid, nullptr);
      std::vector<emu::Allocation> held;
      for (const auto& a : core.LiveAllocations()) held.push_back(a);
      core.FailAllocation(k);
      const EFI_STATUS status = Verify(image);
      core.FailAllocation(0);
      if (row.unfailed == EFI_ACCESS_DENIED) EXPECT_EQ(status, EFI_ACCESS_DENIED);
      size_t grown = 0;
      for (const auto& a : core.LiveAllocations()) {
        bool old = false;
        for (const auto& h : held) old |= h.serial == a.serial;
        if (!old && a.owner != "signature service") ++grown;
      }
      size_t published = 0;
      published += core.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID) != nullptr;
      published += core.FindConfigurationTable(kDbMatchRecordGuid) != nullptr;
      EXPECT_EQ(grown, published);
    }
  }
}

// A one-entry list as the verifier attaches it equals what efitools' cert-to-efi-sig-list makes
// of the same certificate with a zero owner.
TEST_F(SecureBootAllocationTest, OneEntryListsHaveTheLayoutEfitoolsWrites) {
  if (std::system("command -v cert-to-efi-sig-list >/dev/null 2>&1") != 0) GTEST_SKIP() << "efitools not installed";
  const std::string out = ::testing::TempDir() + "/signer-zero-owner.esl";
  ASSERT_EQ(std::system(("cert-to-efi-sig-list -g 00000000-0000-0000-0000-000000000000 " + FixturePath("signer.crt") +
                         " " + out + " >/dev/null 2>&1")
                            .c_str()),
            0);
  std::ifstream in(out, std::ios::binary);
  const std::vector<uint8_t> efitools{std::istreambuf_iterator<char>(in), {}};
  const std::vector<uint8_t> der = Fixture("signer.der");
  EFI_SIGNATURE_LIST* list = nullptr;
  UINTN size = 0;
  ASSERT_EQ(MakeSignatureList(der.data(), der.size(), &EFI_CERT_X509_GUID, &list, &size), EFI_SUCCESS);
  // The whole list is compared, header fields and zero owner included. MakeSignatureList hands
  // over a pool buffer, which the test then frees.
  EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(list), reinterpret_cast<uint8_t*>(list) + size), efitools);
  FreePool(list);
}

}  // namespace
