// The Secure Boot decision for a signed 1 MiB image (osslsigncode, SHA-256, its signer in "db")
// against the digests that decision has to compute: the SHA-256 of the signature and the
// SHA-256, SHA-384 and SHA-512 checked against "dbx", hashed over the same Authenticode regions
// with the same libcrypto. BM_SecureBootDecisionAgainstDigests times both in one run and reports
// their ratio (the goal: within 5 % of the digests).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/core/core.h"
#include "platform/core/hob_list_builder.h"
#include "platform/core/variable_store.h"
#include "platform/machine/machine.h"
#include "platform/services/device_path_builder.h"
#include "platform/services/signature_service.h"
#include "security/secure_boot_verify.h"
#include "security/verifier_arming.h"
#include "support/frame/constructors.h"
#include "support/frame/hob_list.h"
#include "support/uefi/image_authentication.h"
#include "support/uefi/runtime_services.h"
#include "tests/security/security_driver_state.h"

namespace {

std::vector<uint8_t> Fixture(const char* name) {
  std::ifstream in(std::string(DXE_BENCH_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The Authenticode regions of a PE32+ image: headers without the checksum and the certificate
// entry, the sections in file order, nothing after them but the certificate table.
std::vector<std::pair<const uint8_t*, size_t>> AuthenticodeRegions(const std::vector<uint8_t>& image) {
  auto get32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, image.data() + at, 4);
    return v;
  };
  const uint32_t pe = get32(0x3C);
  const uint32_t headers = get32(pe + 24 + 60);
  const uint16_t sections = static_cast<uint16_t>(get32(pe + 6) & 0xFFFF);
  const uint16_t optional = static_cast<uint16_t>(get32(pe + 20) & 0xFFFF);
  std::vector<std::pair<const uint8_t*, size_t>> regions = {
      {image.data(), pe + 88u}, {image.data() + pe + 92, 168u - 92u}, {image.data() + pe + 176, headers - pe - 176}};
  std::vector<std::pair<uint32_t, uint32_t>> raw;
  for (uint16_t i = 0; i < sections; ++i) {
    const size_t at = pe + 24 + optional + i * 40u;
    if (get32(at + 16) != 0) raw.push_back({get32(at + 20), get32(at + 16)});
  }
  std::stable_sort(raw.begin(), raw.end());
  for (const auto& [pointer, size] : raw) regions.push_back({image.data() + pointer, size});
  return regions;
}

void Digests(const std::vector<std::pair<const uint8_t*, size_t>>& regions, const EVP_MD* const* algorithms,
             size_t count) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  for (size_t a = 0; a < count; ++a) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, algorithms[a], nullptr);
    for (const auto& [data, size] : regions) EVP_DigestUpdate(ctx, data, size);
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx, digest, &n);
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(digest);
  }
}

// The digests the decision computes: SHA-256 for the signature, then SHA-384 and SHA-512 (the
// SHA-256 one is reused).
const EVP_MD* const* DecisionDigests() {
  static const EVP_MD* const algorithms[] = {EVP_sha256(), EVP_sha384(), EVP_sha512()};
  return algorithms;
}

class ArmedVerifier {
 public:
  explicit ArmedVerifier(const char* image = "app64-1mib-signed.efi", const char* db = "db-bench.esl")
      : image_(Fixture(image)) {
    sectest::ResetDriverState();
    hobs_.AddGuid(kPmTimerSettledHobGuid, nullptr, 0);
    core_.InstallHobList(hobs_);
    ResetHobListCache();
    RunConstructors(core_.CoreImageHandle(), core_.SystemTable(), {nullptr, DxeServicesLookup::BeforeDriverSteps});
    service_.Install(core_);
    constexpr UINT32 kDatabase = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                 EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
    core_.Variables().Put(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, kDatabase, Fixture(db));
    core_.Variables().Put(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
    ArmSecureBootVerification(nullptr, nullptr);
  }
  ~ArmedVerifier() { sectest::ResetDriverState(); }
  void SetDbx(std::vector<uint8_t> dbx) {
    constexpr UINT32 kDatabase = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                 EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
    core_.Variables().Put(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID, kDatabase, std::move(dbx));
  }
  EFI_STATUS Decide() {
    const EFI_STATUS status = SecureBootVerifyHandler(
        0, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path_.data()), image_.data(), image_.size(), kFalse);
    service_.ClearCalls();  // the service's record would grow without end
    return status;
  }
  const std::vector<uint8_t>& Image() const { return image_; }

 private:
  emu::Machine machine_;
  emu::Core core_;
  emu::HobListBuilder hobs_;
  emu::SignatureService service_;
  std::vector<uint8_t> image_;
  std::vector<uint8_t> path_ =
      emu::DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(0, 0xFFFF, 0).File(u"\\EFI\\BOOT\\BOOTX64.EFI").Bytes();
};

void BM_SecureBootDecision_Signed1MiB(benchmark::State& state) {
  ArmedVerifier verifier;
  for (auto _ : state)
    if (verifier.Decide() != EFI_SUCCESS) {
      state.SkipWithError("the signed image was not admitted");
      break;
    }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(verifier.Image().size()));
}

// The same decision for a 3 KiB image (sbsign, under the board's CA): what it costs besides hashing.
void BM_SecureBootDecision_SignedSmall(benchmark::State& state) {
  ArmedVerifier verifier("app64-signed.efi", "db.esl");
  for (auto _ : state)
    if (verifier.Decide() != EFI_SUCCESS) {
      state.SkipWithError("the signed image was not admitted");
      break;
    }
}

// The small decision with a certificate hash in "dbx" that matches nothing: the signer's chain
// is verified up to each "db" certificate and every certificate of it hashed.
void BM_SecureBootDecision_SignedSmallCertificateHashInDbx(benchmark::State& state) {
  ArmedVerifier verifier("app64-signed.efi", "db.esl");
  std::vector<uint8_t> dbx(28 + 16 + 32 + sizeof(EFI_TIME), 0);
  std::memcpy(dbx.data(), &EFI_CERT_X509_SHA256_GUID, 16);
  const uint32_t sizes[] = {static_cast<uint32_t>(dbx.size()), 0, static_cast<uint32_t>(dbx.size() - 28)};
  std::memcpy(dbx.data() + 16, sizes, sizeof sizes);
  for (size_t i = 0; i < 32; ++i) dbx[44 + i] = static_cast<uint8_t>(0xA5 ^ i);  // no certificate's hash
  verifier.SetDbx(dbx);
  for (auto _ : state)
    if (verifier.Decide() != EFI_SUCCESS) {
      state.SkipWithError("the signed image was not admitted");
      break;
    }
}

void BM_AuthenticodeDigests_1MiB(benchmark::State& state) {
  ArmedVerifier verifier;
  const auto regions = AuthenticodeRegions(verifier.Image());
  for (auto _ : state) Digests(regions, DecisionDigests(), 3);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(verifier.Image().size()));
}

void BM_SecureBootDecisionAgainstDigests(benchmark::State& state) {
  ArmedVerifier verifier;
  const auto regions = AuthenticodeRegions(verifier.Image());
  using Clock = std::chrono::steady_clock;
  Clock::duration decision{}, digests{}, sha256{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (verifier.Decide() != EFI_SUCCESS) {
      state.SkipWithError("the signed image was not admitted");
      break;
    }
    const auto t1 = Clock::now();
    Digests(regions, DecisionDigests(), 3);
    const auto t2 = Clock::now();
    Digests(regions, DecisionDigests(), 1);
    const auto t3 = Clock::now();
    decision += t1 - t0;
    digests += t2 - t1;
    sha256 += t3 - t2;
  }
  const double n = static_cast<double>(state.iterations());
  auto us = [&](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
  state.counters["decision_us"] = us(decision);
  state.counters["digests_us"] = us(digests);
  state.counters["sha256_us"] = us(sha256);
  state.counters["ratio"] = us(decision) / us(digests);
}

BENCHMARK(BM_SecureBootDecision_Signed1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecureBootDecision_SignedSmall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecureBootDecision_SignedSmallCertificateHashInDbx)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AuthenticodeDigests_1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SecureBootDecisionAgainstDigests)->Unit(benchmark::kMicrosecond);

}  // namespace
