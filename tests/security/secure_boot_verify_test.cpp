// Secure Boot verification of images signed by sbsign and osslsigncode against databases made by
// efitools: each image admitted or refused as the databases say, with the execution record and
// DbMatchRecord checked byte by byte; the Authenticode digest equal to what osslsigncode computes.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "security/authenticode_digest.h"
#include "security/pe_image_reader.h"
#include "tests/scenario/command_run.h"
#include "tests/security/secure_boot_fixture.h"

namespace {

using sectest::ExecutionTable;
using sectest::Fixture;
using sectest::FixturePath;
using sectest::OneEntryList;

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The Authenticode digest osslsigncode calculates for a signed file (its own implementation).
std::vector<uint8_t> OsslsigncodeDigest(const std::string& name) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  const scenario::CommandRun run = scenario::RunCommand("osslsigncode verify -in " + FixturePath(name) + " 2>&1");
  const std::string marker = "Calculated message digest : ";
  const size_t at = run.out.find(marker);
  EXPECT_NE(at, std::string::npos) << run.out;
  if (at == std::string::npos) return {};
  const size_t start = at + marker.size();
  std::string hex = run.out.substr(start, run.out.find_first_of(" \n", start) - start);
  for (char& c : hex) c = static_cast<char>(std::tolower(c));
  return cache[name] = FromHex(hex);
}

class SecureBootVerifyTest : public sectest::SecureBootFixture {};

TEST_F(SecureBootVerifyTest, AuthenticodeDigestEqualsWhatOsslsigncodeCalculates) {
  const struct {
    const char* file;
    UINT32 algorithm;
  } rows[] = {{"driver-sha256.efi", HASH_SHA256},      {"driver-sha384.efi", HASH_SHA384},
              {"driver-sha512.efi", HASH_SHA512},      {"app32-signed.efi", HASH_SHA256},
              {"driver-timestamped.efi", HASH_SHA256}, {"driver-two-signatures.efi", HASH_SHA256}};
  Arm();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    std::vector<uint8_t> image = Fixture(row.file);
    SetCurrentImageFile(image.data(), image.size());
    ResetImageDigest();
    std::memcpy(&gImageDigest.PeHeaderOffset, image.data() + 0x3C, 4);
    ASSERT_TRUE(ComputeAuthenticodeDigest(row.algorithm));
    const std::vector<uint8_t> expected = OsslsigncodeDigest(row.file);
    ASSERT_EQ(gImageDigest.DigestSize, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(gImageDigest.Digest, gImageDigest.Digest + gImageDigest.DigestSize), expected);
  }
}

struct Row {
  const char* image;
  const char* db;   // fixture for "db" (nullptr: none)
  const char* dbx;  // fixture for "dbx" (nullptr: none)
  EFI_STATUS expected;
  int action;                    // the one refusal record, -1 for none
  const char* recordedDigestOf;  // signed fixture whose osslsigncode digest the record's list holds
  const EFI_GUID* recordedType;
};

TEST_F(SecureBootVerifyTest, ImagesAdmittedOrRefusedAsTheDatabasesSay) {
  const Row rows[] = {
      {"driver-sbsign.efi", "db.esl", nullptr, EFI_SUCCESS, -1, nullptr, nullptr},
      {"driver-sha256.efi", "db.esl", nullptr, EFI_SUCCESS, -1, nullptr, nullptr},
      {"driver-sha384.efi", "db.esl", nullptr, EFI_SUCCESS, -1, nullptr, nullptr},
      {"driver-sha512.efi", "db.esl", nullptr, EFI_SUCCESS, -1, nullptr, nullptr},
      {"driver-timestamped.efi", "db.esl", nullptr, EFI_SUCCESS, -1, nullptr, nullptr},
      // Two entries in the certificate table: the second (the board's signer) admits the image.
      {"driver-two-certificates.efi", "db.esl", nullptr, EFI_SUCCESS, -1, nullptr, nullptr},
      {"driver-two-certificates.efi", "db-other-ca.esl", nullptr, EFI_SUCCESS, -1, nullptr, nullptr},
      {"driver-tampered-resigned.efi", "db.esl", nullptr, EFI_SUCCESS, -1, nullptr, nullptr},
      {"app64-signed.efi", "db.esl", nullptr, EFI_SUCCESS, -1, nullptr, nullptr},
      {"app32-signed.efi", "db.esl", nullptr, EFI_SUCCESS, -1, nullptr, nullptr},
      {"driver-sbsign.efi", "db-signer.esl", nullptr, EFI_SUCCESS, -1, nullptr, nullptr},
      {"driver.efi", "db-driver-hash.esl", nullptr, EFI_SUCCESS, -1, nullptr, nullptr},
      // Not admitted: the SHA-512 digest is recorded.
      {"driver.efi", "db.esl", nullptr, EFI_ACCESS_DENIED, 1, "driver-sha512.efi", &EFI_CERT_SHA512_GUID},
      {"driver-wrong-key.efi", "db.esl", nullptr, EFI_ACCESS_DENIED, 1, "driver-sha512.efi", &EFI_CERT_SHA512_GUID},
      // osslsigncode -nest puts the second signature inside the first one's unsigned attributes:
      // one certificate-table entry, whose signer "db" does not know.
      {"driver-two-signatures.efi", "db.esl", nullptr, EFI_ACCESS_DENIED, 1, "driver-sha512.efi",
       &EFI_CERT_SHA512_GUID},
      // Changed after signing: the signed digest is no longer the image's (SHA-512 recorded).
      {"driver-tampered.efi", "db.esl", nullptr, EFI_ACCESS_DENIED, 1, nullptr, &EFI_CERT_SHA512_GUID},
      {"driver-sbsign.efi", "db-other-ca.esl", nullptr, EFI_ACCESS_DENIED, 1, "driver-sha512.efi",
       &EFI_CERT_SHA512_GUID},
      {"driver-sbsign.efi", nullptr, nullptr, EFI_ACCESS_DENIED, 1, "driver-sha512.efi", &EFI_CERT_SHA512_GUID},
      // Forbidden: the digest of the forbidding signature's algorithm (SHA-256) is recorded.
      {"driver-sbsign.efi", "db.esl", "dbx-db-ca.esl", EFI_ACCESS_DENIED, 1, "driver-sha256.efi",
       &EFI_CERT_SHA256_GUID},
      {"app64-signed.efi", "db.esl", "dbx-app64.esl", EFI_ACCESS_DENIED, 1, "app64-signed.efi", &EFI_CERT_SHA256_GUID},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.image) + " db=" + (row.db ? row.db : "-") + " dbx=" + (row.dbx ? row.dbx : "-"));
    core.Variables().Remove(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID);
    core.Variables().Remove(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID);
    if (row.db) SetDatabase(u"db", Fixture(row.db));
    if (row.dbx) SetDatabase(u"dbx", Fixture(row.dbx));
    core.InstallConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr);
    core.InstallConfigurationTable(kDbMatchRecordGuid, nullptr);
    EXPECT_EQ(Verify(Fixture(row.image)), row.expected);
    const auto table = ExecutionTable(core);
    if (row.action < 0) {
      EXPECT_TRUE(table.empty());
      continue;
    }
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].action, static_cast<UINT32>(row.action));
    EXPECT_EQ(table[0].name, u"\\EFI\\Test\\Image.efi");
    EXPECT_EQ(table[0].path, path);
    if (row.recordedDigestOf != nullptr)
      EXPECT_EQ(table[0].list, OneEntryList(*row.recordedType, OsslsigncodeDigest(row.recordedDigestOf)));
    else
      EXPECT_EQ(table[0].list.size(), 44u + 64u);
    EXPECT_EQ(std::memcmp(table[0].list.data(), row.recordedType, 16), 0);
    EXPECT_EQ(table[0].infoSize, 8 + table[0].name.size() * 2 + 2 + path.size() + table[0].list.size());
  }
}

TEST_F(SecureBootVerifyTest, AdmissionThroughADbCertificatePublishesWhereItLies) {
  // "db": an unrelated CA first, then the board's CA; the match names the second list's entry.
  std::vector<uint8_t> db = Fixture("db-other-ca.esl");
  const size_t secondList = db.size();
  const std::vector<uint8_t> boardCa = Fixture("db.esl");
  db.insert(db.end(), boardCa.begin(), boardCa.end());
  SetDatabase(u"db", db);
  EXPECT_EQ(Verify(Fixture("driver-sha256.efi")), EFI_SUCCESS);
  uint32_t signatureSize;
  std::memcpy(&signatureSize, boardCa.data() + 24, 4);
  EXPECT_EQ(DbMatch(), std::make_pair(static_cast<uint32_t>(secondList + 28), signatureSize));
  EXPECT_EQ(signatureSize, 16 + Fixture("db-ca.der").size());
  // An image admitted by its digest leaves the record as it was.
  SetDatabase(u"db", Fixture("db-driver-hash.esl"));
  EXPECT_EQ(Verify(Fixture("driver.efi")), EFI_SUCCESS);
  EXPECT_EQ(DbMatch().first, secondList + 28);
}

}  // namespace
