// The platform's signature service (SignatureServiceProtocol) on OpenSSL's libcrypto: HashRegions
// with SHA-1/256/384/512, and Pkcs7Operation on Authenticode signed data, really verified:
//   6    the digest algorithm of the signature's SpcIndirectDataContent (index 0-3 into *Data);
//   1    "db": the PKCS#7 signature verifies, its signer chains (through the certificates the
//        signature carries) to the entry's certificate, and it signs the image digest in *Data;
//   0x0C "dbx": an X.509 entry is in the signer's chain (the chain verifies up to it); a
//        certificate-hash entry (32/48/64-byte hash + EFI_TIME) equals the SHA-256/384/512 of the
//        to-be-signed part of a certificate of the signer's chain: those the signature carries,
//        and those of every chain that verifies from the signer to an X.509 certificate of the
//        "db" variable in the store, that anchor included;
//   0x10 "dbt": the signature carries an RFC 3161 timestamp (unsigned attribute
//        1.3.6.1.4.1.311.3.3.1) whose token verifies up to the entry's certificate and whose
//        imprint is the hash of this signature's value; *DataSize returns its time (seconds since 1970);
//   0x12 audit: a certificate stack of the certificates the signature carries besides its signer's
//        (the rest of its chain; empty for a signature that carries only the signer);
//   0x11 audit: a certificate stack of the signer's certificate;
//   0    closing call: nothing.
// Nothing succeeds that OpenSSL does not verify. Certificate-stack buffers are boot-services pool
// that the caller frees; the certificates they point to stay with the service. Every call is
// recorded, with what matched.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/uefi/signature_service.h"

namespace emu {

class Core;

struct SignatureServiceCall {
  std::string member;     // "HashRegions" or "Pkcs7Operation"
  uint8_t operation = 0;  // Pkcs7Operation
  EFI_STATUS status = EFI_SUCCESS;
  std::string detail;  // what was hashed, matched or refused
  size_t tag = 0;      // the caller's tag at the time of the call (see SetTagSource)
};

class SignatureService {
 public:
  SignatureService();
  SignatureService(const SignatureService&) = delete;
  SignatureService& operator=(const SignatureService&) = delete;

  EFI_HANDLE Install(Core& core);

  // Knobs: an operation (or HashRegions) fails with this status whatever it is given.
  void FailOperation(uint8_t operation, EFI_STATUS status) { failing_[operation] = status; }
  void FailHashRegions(EFI_STATUS status) { hashFailure_ = status; }
  // Calls are tagged with the value this returns (a board tags them with the request in progress).
  void SetTagSource(std::function<size_t()> source) { tagSource_ = std::move(source); }

  const std::vector<SignatureServiceCall>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  SIGNATURE_SERVICE_PROTOCOL* Protocol() { return &binding_.protocol; }

 private:
  struct Binding {
    SIGNATURE_SERVICE_PROTOCOL protocol;  // first: the interface pointer is the binding's address
    SignatureService* owner;
  };
  static EFI_STATUS EFIAPI GetInfoThunk(SIGNATURE_SERVICE_PROTOCOL* This, UINT32* Revision);
  static EFI_STATUS EFIAPI Pkcs7Thunk(SIGNATURE_SERVICE_PROTOCOL* This, const VOID* SignedData, UINTN SignedDataSize,
                                      const VOID* TrustedData, UINTN TrustedDataSize, VOID** Data, UINTN* DataSize,
                                      UINT8 Operation, UINT32 Mode);
  static EFI_STATUS EFIAPI HashThunk(SIGNATURE_SERVICE_PROTOCOL* This, const EFI_GUID* Algorithm, UINTN RegionCount,
                                     const UINT64* RegionBases, const UINT64* RegionSizes, UINT8* Digest);
  EFI_STATUS Pkcs7(const uint8_t* signedData, size_t signedSize, const uint8_t* trusted, size_t trustedSize,
                   VOID** data, UINTN* dataSize, uint8_t operation, uint32_t mode, std::string* detail);
  EFI_STATUS Hash(const EFI_GUID* algorithm, UINTN count, const UINT64* bases, const UINT64* sizes, UINT8* digest,
                  std::string* detail);
  EFI_STATUS CertificateStack(const std::vector<std::vector<uint8_t>>& certificates, VOID** data, UINTN* dataSize);
  void Record(std::string member, uint8_t operation, EFI_STATUS status, std::string detail);

  Binding binding_{};
  Core* core_ = nullptr;
  std::map<uint8_t, EFI_STATUS> failing_;
  EFI_STATUS hashFailure_ = EFI_SUCCESS;
  std::function<size_t()> tagSource_;
  std::vector<SignatureServiceCall> calls_;
  std::deque<std::vector<uint8_t>> heldCertificates_;  // what certificate stacks point at
};

// The subject of a DER certificate as one line ("/O=.../CN=..."), or "" when it does not parse.
std::string CertificateSubject(const uint8_t* der, size_t size);

}  // namespace emu
