#include "platform/services/signature_service.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "platform/core/core.h"
#include "platform/text/published_guids.h"
#include "platform/core/variable_store.h"
#include "platform/text/text_format.h"
#include "support/uefi/memory.h"

namespace emu {
namespace {

constexpr const char* kAgent = "signature service";
constexpr UINT32 kServiceRevision = 0x00010000;

// The free function is a template argument, so the deleter holds no state and the smart pointers
// below need no constructor argument. F must return void, which is why BioPtr uses BIO_free_all:
// BIO_free returns int and would not match.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using TstPtr = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO, TS_TST_INFO_free>>;
using VerifyCtxPtr = std::unique_ptr<TS_VERIFY_CTX, Deleter<TS_VERIFY_CTX, TS_VERIFY_CTX_free>>;

// One DER element: its tag, where its contents start and how long they are.
struct Tlv {
  uint8_t tag = 0;
  const uint8_t* contents = nullptr;
  size_t length = 0;
  size_t total = 0;  // header + contents
};

// Reads one element from at most size bytes and fails rather than pointing outside them. A length
// byte below 0x80 is the length itself; otherwise its low seven bits count the length bytes that
// follow. For 30 82 01 0A, two bytes give 0x010A = 266, the header is 4 and total is 270. The
// indefinite form (0x80) and lengths of more than four bytes are refused.
bool ReadTlv(const uint8_t* p, size_t size, Tlv* tlv) {
  if (size < 2) return false;
  tlv->tag = p[0];
  size_t header = 2;
  size_t length = p[1];
  if (length & 0x80) {
    const size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || size < 2 + bytes) return false;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | p[2 + i];
    header += bytes;
  }
  // header is at most size here, so the subtraction cannot wrap.
  if (length > size - header) return false;
  tlv->contents = p + header;
  tlv->length = length;
  tlv->total = header + length;
  return true;
}

// Decoded objects by their exact bytes: the verifier asks several operations about one signature
// and checks one database entry per signature, and decoding is most of what OpenSSL spends on
// them. A few recent ones are kept (decoding is deterministic, so a hit changes no result).
template <class T, void (*Free)(T*)>
class DecodedCache {
 public:
  std::shared_ptr<T> Find(const uint8_t* data, size_t size) const {
    for (const auto& [bytes, object] : entries_)
      if (bytes.size() == size && std::memcmp(bytes.data(), data, size) == 0) return object;
    return nullptr;
  }
  std::shared_ptr<T> Keep(const uint8_t* data, size_t size, T* object) {
    std::shared_ptr<T> kept(object, [](T* o) { Free(o); });
    if (entries_.size() == kEntries) entries_.erase(entries_.begin());
    entries_.push_back({std::vector<uint8_t>(data, data + size), kept});
    return kept;
  }

 private:
  static constexpr size_t kEntries = 8;
  std::vector<std::pair<std::vector<uint8_t>, std::shared_ptr<T>>> entries_;
};

using SignedDataRef = std::shared_ptr<PKCS7>;
using CertificateRef = std::shared_ptr<X509>;

SignedDataRef ParseSignedData(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0 || size > 0x7FFFFFFF) return nullptr;
  static DecodedCache<PKCS7, PKCS7_free> cache;
  if (SignedDataRef hit = cache.Find(data, size)) return hit;
  const unsigned char* p = data;
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(size)));
  ERR_clear_error();
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr || p7->d.sign->contents == nullptr)
    return nullptr;
  return cache.Keep(data, size, p7.release());
}

// The SpcIndirectDataContent of an Authenticode signature: its DER (a SEQUENCE).
bool IndirectDataContent(PKCS7* p7, Tlv* content) {
  PKCS7* inner = p7->d.sign->contents;
  static ASN1_OBJECT* spcIndirect = OBJ_txt2obj("1.3.6.1.4.1.311.2.1.4", 1);
  // d is a union selected by the type, and d.other is the valid member for a type OpenSSL has no
  // structure for, so the identifier is compared before it is read.
  if (inner->type == nullptr || OBJ_cmp(inner->type, spcIndirect) != 0) return false;
  ASN1_TYPE* other = inner->d.other;
  if (other == nullptr || other->type != V_ASN1_SEQUENCE || other->value.sequence == nullptr) return false;
  const ASN1_STRING* seq = other->value.sequence;
  // OpenSSL keeps a SEQUENCE value with its own tag and length. ReadTlv strips them, so
  // content->contents starts at the first field inside.
  return ReadTlv(seq->data, static_cast<size_t>(seq->length), content) && content->tag == 0x30;
}

// messageDigest of SpcIndirectDataContent: the algorithm's NID and the digest bytes.
bool IndirectDigest(PKCS7* p7, int* nid, const uint8_t** digest, size_t* digestSize) {
  Tlv content;
  if (!IndirectDataContent(p7, &content)) return false;
  Tlv data, digestInfo, algorithm, oid, octets;
  if (!ReadTlv(content.contents, content.length, &data)) return false;
  // The first field is skipped by its total size: if it takes 25 bytes of a 76-byte content, the
  // digest structure is looked for in the remaining 51. That structure holds the algorithm and
  // then the digest octets, found the same way below.
  if (!ReadTlv(content.contents + data.total, content.length - data.total, &digestInfo) || digestInfo.tag != 0x30)
    return false;
  if (!ReadTlv(digestInfo.contents, digestInfo.length, &algorithm) || algorithm.tag != 0x30) return false;
  if (!ReadTlv(algorithm.contents, algorithm.length, &oid) || oid.tag != 0x06) return false;
  if (!ReadTlv(digestInfo.contents + algorithm.total, digestInfo.length - algorithm.total, &octets) ||
      octets.tag != 0x04)
    return false;
  // d2i_ASN1_OBJECT wants the tag and length as well, so parsing starts at algorithm.contents,
  // where the identifier element begins, and not at oid.contents.
  const unsigned char* op = algorithm.contents;
  std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>> object(
      d2i_ASN1_OBJECT(nullptr, &op, static_cast<long>(oid.total)));
  if (!object) return false;
  *nid = OBJ_obj2nid(object.get());
  *digest = octets.contents;
  *digestSize = octets.length;
  // The digest is not copied: it points into p7's memory and must be used before p7 is freed.
  return true;
}

// These numbers are what the digest algorithm query hands to its caller in one byte, so they must
// not be reordered. A negative result makes the query fail as unsupported.
int AlgorithmIndex(int nid) {
  switch (nid) {
    case NID_sha1: return 0;
    case NID_sha256: return 1;
    case NID_sha384: return 2;
    case NID_sha512: return 3;
    default: return -1;
  }
}

// The PKCS#7 signature verifies over the SpcIndirectDataContent (its contents octets, as
// Authenticode signs them) with the signer certificate the signature carries.
bool SignatureVerifies(PKCS7* p7) {
  Tlv content;
  if (!IndirectDataContent(p7, &content)) return false;
  // The content is read through a buffering BIO in front of the memory BIO: PKCS7_verify makes a
  // second memory BIO of its own for a memory BIO and loses it when the signature is malformed.
  BIO* memory = BIO_new_mem_buf(content.contents, static_cast<int>(content.length));
  BIO* buffer = BIO_new(BIO_f_buffer());
  if (memory == nullptr || buffer == nullptr) {
    BIO_free(memory);
    BIO_free(buffer);
    return false;
  }
  BioPtr bio(BIO_push(buffer, memory));
  const int ok = PKCS7_verify(p7, nullptr, nullptr, bio.get(), nullptr, PKCS7_BINARY | PKCS7_NOVERIFY);
  ERR_clear_error();
  return ok == 1;
}

// Returns the signer's certificate only when there is exactly one signer, and null for none or
// several. OpenSSL allocates the stack but lends the certificates, so freeing the stack leaves the
// result valid; it belongs to p7 and callers must not free it.
X509* Signer(PKCS7* p7) {
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
  ERR_clear_error();
  if (signers == nullptr) return nullptr;
  X509* signer = sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
  sk_X509_free(signers);
  return signer;
}

CertificateRef ParseCertificate(const uint8_t* der, size_t size) {
  if (der == nullptr || size == 0 || size > 0x7FFFFFFF) return nullptr;
  static DecodedCache<X509, X509_free> cache;
  if (CertificateRef hit = cache.Find(der, size)) return hit;
  const unsigned char* p = der;
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(size)));
  ERR_clear_error();
  if (!cert || p != der + size) return nullptr;  // the whole entry must be one certificate
  return cache.Keep(der, size, cert.release());
}

// The signer's chain from the signature's certificates up to `anchor` verifies. Firmware has no
// trusted clock and Secure Boot certificates carry no usage restrictions: time and purpose are
// not checked; the anchor need not be self-signed. With `chain`, the verified chain from the
// signer to the anchor (both included) is handed back, each certificate with a reference of its own.
bool ChainsTo(PKCS7* p7, X509* anchor, std::vector<X509Ptr>* chain = nullptr) {
  X509* signer = Signer(p7);
  if (signer == nullptr) return false;
  StorePtr store(X509_STORE_new());
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !ctx || X509_STORE_add_cert(store.get(), anchor) != 1) return false;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), signer, p7->d.sign->cert) != 1) return false;
  X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
  const bool ok = X509_verify_cert(ctx.get()) == 1;
  if (ok && chain != nullptr) {
    STACK_OF(X509)* built = X509_STORE_CTX_get1_chain(ctx.get());
    for (int i = 0; i < sk_X509_num(built); ++i) chain->emplace_back(sk_X509_value(built, i));
    sk_X509_free(built);  // the references now belong to `chain`
  }
  ERR_clear_error();
  return ok;
}

std::string Subject(X509* cert) {
  char buffer[256];
  X509_NAME_oneline(X509_get_subject_name(cert), buffer, sizeof buffer);
  return buffer;
}

// The signer and the certificates that lead from it towards a root, as the signature carries them.
std::vector<X509*> CarriedChain(PKCS7* p7) {
  std::vector<X509*> chain;
  X509* current = Signer(p7);
  STACK_OF(X509)* certs = p7->d.sign->cert;
  // Stops at 16 certificates, because two that name each other as issuer would otherwise keep the
  // walk going forever. A signer, an intermediate and a root give a chain of three; if the
  // intermediate is not carried, the chain is the signer alone.
  while (current != nullptr && chain.size() < 16) {
    chain.push_back(current);
    X509* issuer = nullptr;
    for (int i = 0; i < sk_X509_num(certs) && issuer == nullptr; ++i) {
      X509* c = sk_X509_value(certs, i);
      // X509_check_issued compares names and key identifiers and does not verify the signature, so
      // this finds the claimed issuer. Skipping current keeps a self-issued certificate from being
      // picked as its own parent.
      if (c != current && X509_check_issued(c, current) == X509_V_OK) issuer = c;
    }
    if (issuer == nullptr || X509_check_issued(current, current) == X509_V_OK) break;
    current = issuer;
  }
  return chain;
}

std::vector<uint8_t> Der(X509* cert) {
  unsigned char* out = nullptr;
  // With a null output pointer OpenSSL allocates the buffer itself, so it is copied and released
  // with OPENSSL_free. An encoding failure gives an empty vector, which ReadTlv refuses in
  // TbsHash.
  const int n = i2d_X509(cert, &out);
  if (n <= 0) return {};
  std::vector<uint8_t> bytes(out, out + n);
  OPENSSL_free(out);
  return bytes;
}

// Hash of the to-be-signed part of a certificate, as certificate-hash entries hold it.
bool TbsHash(X509* cert, const EVP_MD* md, uint8_t* out, unsigned* outSize) {
  const std::vector<uint8_t> der = Der(cert);
  Tlv whole, tbs;
  if (!ReadTlv(der.data(), der.size(), &whole) || !ReadTlv(whole.contents, whole.length, &tbs)) return false;
  // The hash covers the element's tag and length too, so the start is moved back by the header
  // size: with total 600 and length 596, it begins 4 bytes before the contents.
  return EVP_Digest(tbs.contents - (tbs.total - tbs.length), tbs.total, out, outSize, md, nullptr) == 1;
}

constexpr size_t kSignatureListHeader = 28;  // SignatureType, ListSize, HeaderSize, SignatureSize
constexpr size_t kSignatureOwner = 16;

// The X.509 certificates of "db" as the variable store holds it: the anchors a signer chain can
// end at. The walk stops where the lists' sizes stop adding up.
std::vector<CertificateRef> DbCertificates(Core* core) {
  std::vector<CertificateRef> anchors;
  if (core == nullptr) return anchors;
  const Variable* db = core->Variables().Find(u"db", published::EFI_IMAGE_SECURITY_DATABASE_GUID);
  if (db == nullptr) return anchors;
  const std::vector<uint8_t>& data = db->data;
  for (size_t offset = 0; data.size() - offset >= kSignatureListHeader;) {
    EFI_GUID type;
    uint32_t listSize, headerSize, signatureSize;
    std::memcpy(&type, data.data() + offset, sizeof type);
    std::memcpy(&listSize, data.data() + offset + 16, 4);
    std::memcpy(&headerSize, data.data() + offset + 20, 4);
    std::memcpy(&signatureSize, data.data() + offset + 24, 4);
    if (listSize < kSignatureListHeader || listSize > data.size() - offset ||
        headerSize > listSize - kSignatureListHeader)
      break;
    if (GuidEquals(type, published::EFI_CERT_X509_GUID) && signatureSize > kSignatureOwner) {
      const size_t entries = (listSize - kSignatureListHeader - headerSize) / signatureSize;
      for (size_t i = 0; i < entries; ++i) {
        const uint8_t* entry = data.data() + offset + kSignatureListHeader + headerSize + i * signatureSize;
        if (CertificateRef cert = ParseCertificate(entry + kSignatureOwner, signatureSize - kSignatureOwner))
          anchors.push_back(cert);
      }
    }
    offset += listSize;
  }
  return anchors;
}

// The RFC 3161 timestamp token in the signer's unsigned attributes.
Pkcs7Ptr TimestampToken(PKCS7* p7, PKCS7_SIGNER_INFO** signerInfo) {
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
  // A single signer is required, as in Signer, so there is no doubt whose signature the timestamp
  // belongs to.
  if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) != 1) return nullptr;
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, 0);
  *signerInfo = si;
  static ASN1_OBJECT* rfc3161 = OBJ_txt2obj("1.3.6.1.4.1.311.3.3.1", 1);
  STACK_OF(X509_ATTRIBUTE)* attributes = si->unauth_attr;
  // For a signer without unsigned attributes the stack is null and its count is -1, so the loop is
  // skipped and the result is null.
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), rfc3161) != 0) continue;
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE) return nullptr;
    const unsigned char* p = value->value.sequence->data;
    Pkcs7Ptr token(d2i_PKCS7(nullptr, &p, value->value.sequence->length));
    return token;
  }
  return nullptr;
}

bool VerifyTimestamp(PKCS7* p7, X509* authority, UINT64* signingTime, std::string* detail) {
  PKCS7_SIGNER_INFO* si = nullptr;
  Pkcs7Ptr token = TimestampToken(p7, &si);
  if (!token) {
    *detail = "no RFC 3161 timestamp";
    return false;
  }
  TstPtr info(PKCS7_to_TS_TST_INFO(token.get()));
  if (!info) return false;
  VerifyCtxPtr ctx(TS_VERIFY_CTX_new());
  // A raw pointer, because ownership moves to the verify context below; until then the failure
  // path must free it, and X509_STORE_free accepts null.
  X509_STORE* store = X509_STORE_new();
  if (!ctx || store == nullptr) {
    X509_STORE_free(store);
    return false;
  }
  X509_STORE_add_cert(store, authority);
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  TS_VERIFY_CTX_set_store(ctx.get(), store);  // owned by the context from here
  // The imprint is the hash of the signature value this timestamp countersigns.
  BIO* data = BIO_new_mem_buf(si->enc_digest->data, si->enc_digest->length);
  // The context takes over this BIO as well. TS_VFY_DATA hashes its bytes with the algorithm named
  // in the token and compares the result with the token's imprint, so a timestamp made for another
  // signature fails.
  TS_VERIFY_CTX_set_data(ctx.get(), data);
  TS_VERIFY_CTX_add_flags(ctx.get(), TS_VFY_SIGNATURE | TS_VFY_DATA);
  const bool ok = TS_RESP_verify_token(ctx.get(), token.get()) == 1;
  ERR_clear_error();
  if (!ok) {
    *detail = "timestamp does not verify to " + Subject(authority);
    return false;
  }
  struct tm tm {};
  // The token's time is in UTC, hence timegm rather than mktime, which would apply the local zone.
  // The result counts seconds from the Unix epoch: one day after it gives 86400.
  if (ASN1_TIME_to_tm(TS_TST_INFO_get_time(info.get()), &tm) != 1) return false;
  *signingTime = static_cast<UINT64>(timegm(&tm));
  *detail = "timestamp by " + Subject(authority) + " at " + std::to_string(*signingTime);
  return true;
}

// Fetched once: an implicit fetch on every initialisation costs a provider look-up.
const EVP_MD* Fetched(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md;
}

const EVP_MD* HashFor(const EFI_GUID& algorithm) {
  static const EVP_MD* sha1 = Fetched("SHA1");
  static const EVP_MD* sha256 = Fetched("SHA256");
  static const EVP_MD* sha384 = Fetched("SHA384");
  static const EVP_MD* sha512 = Fetched("SHA512");
  if (GuidEquals(algorithm, published::EFI_HASH_ALGORITHM_SHA1_GUID)) return sha1;
  if (GuidEquals(algorithm, published::EFI_HASH_ALGORITHM_SHA256_GUID)) return sha256;
  if (GuidEquals(algorithm, published::EFI_HASH_ALGORITHM_SHA384_GUID)) return sha384;
  if (GuidEquals(algorithm, published::EFI_HASH_ALGORITHM_SHA512_GUID)) return sha512;
  return nullptr;
}

}  // namespace

std::string CertificateSubject(const uint8_t* der, size_t size) {
  CertificateRef cert = ParseCertificate(der, size);
  return cert ? Subject(cert.get()) : std::string();
}

SignatureService::SignatureService() {
  // The thunks are plain functions that get only the protocol pointer. They cast it back to
  // Binding to reach owner, so protocol must stay the first member there, and the service must
  // stay at its address while the protocol is installed.
  binding_.protocol.GetInfo = GetInfoThunk;
  binding_.protocol.Pkcs7Operation = Pkcs7Thunk;
  binding_.protocol.HashRegions = HashThunk;
  binding_.owner = this;
}

EFI_HANDLE SignatureService::Install(Core& core) {
  core_ = &core;
  calls_.clear();
  return core.InstallProtocol(nullptr, published::SIGNATURE_SERVICE_PROTOCOL_GUID, &binding_.protocol);
}

void SignatureService::Record(std::string member, uint8_t operation, EFI_STATUS status, std::string detail) {
  // The last field tags the call with whatever tagSource_ returns at this moment, or 0 when no
  // source is set.
  calls_.push_back({std::move(member), operation, status, std::move(detail), tagSource_ ? tagSource_() : 0});
}

EFI_STATUS EFIAPI SignatureService::GetInfoThunk(SIGNATURE_SERVICE_PROTOCOL* This, UINT32* Revision) {
  if (This == nullptr || Revision == nullptr) return EFI_INVALID_PARAMETER;
  *Revision = kServiceRevision;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SignatureService::Pkcs7Thunk(SIGNATURE_SERVICE_PROTOCOL* This, const VOID* SignedData,
                                               UINTN SignedDataSize, const VOID* TrustedData, UINTN TrustedDataSize,
                                               VOID** Data, UINTN* DataSize, UINT8 Operation, UINT32 Mode) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  SignatureService* self = reinterpret_cast<Binding*>(This)->owner;
  std::string detail;
  EFI_STATUS status;
  auto failing = self->failing_.find(Operation);
  if (failing != self->failing_.end()) {
    status = failing->second;
    detail = "failed on request";
  } else {
    status =
        self->Pkcs7(static_cast<const uint8_t*>(SignedData), SignedDataSize, static_cast<const uint8_t*>(TrustedData),
                    TrustedDataSize, Data, DataSize, Operation, Mode, &detail);
  }
  self->Record("Pkcs7Operation", Operation, status, detail);
  return status;
}

EFI_STATUS EFIAPI SignatureService::HashThunk(SIGNATURE_SERVICE_PROTOCOL* This, const EFI_GUID* Algorithm,
                                              UINTN RegionCount, const UINT64* RegionBases, const UINT64* RegionSizes,
                                              UINT8* Digest) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  SignatureService* self = reinterpret_cast<Binding*>(This)->owner;
  std::string detail;
  const EFI_STATUS status = self->hashFailure_ != EFI_SUCCESS
                                ? self->hashFailure_
                                : self->Hash(Algorithm, RegionCount, RegionBases, RegionSizes, Digest, &detail);
  self->Record("HashRegions", 0, status, detail);
  return status;
}

EFI_STATUS SignatureService::Hash(const EFI_GUID* algorithm, UINTN count, const UINT64* bases, const UINT64* sizes,
                                  UINT8* digest, std::string* detail) {
  if (algorithm == nullptr || digest == nullptr || (count != 0 && (bases == nullptr || sizes == nullptr)))
    return EFI_INVALID_PARAMETER;
  const EVP_MD* md = HashFor(*algorithm);
  if (md == nullptr) return EFI_UNSUPPORTED;
  std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return EFI_DEVICE_ERROR;
  uint64_t total = 0;
  for (UINTN i = 0; i < count; ++i) {
    if (EVP_DigestUpdate(ctx.get(), reinterpret_cast<const void*>(bases[i]), sizes[i]) != 1) return EFI_DEVICE_ERROR;
    total += sizes[i];
  }
  unsigned size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return EFI_DEVICE_ERROR;
  *detail = std::string(EVP_MD_get0_name(md)) + " of " + std::to_string(count) + " regions, " + std::to_string(total) +
            " bytes: " + HexDigits(digest, size);
  return EFI_SUCCESS;
}

// Builds a pool buffer made of a one-byte count followed by the entries, and passes it to the
// caller through *data. No certificates still gives a valid one-byte buffer holding 0.
EFI_STATUS SignatureService::CertificateStack(const std::vector<std::vector<uint8_t>>& certificates, VOID** data,
                                              UINTN* dataSize) {
  if (data == nullptr || dataSize == nullptr || core_ == nullptr) return EFI_INVALID_PARAMETER;
  // The count has to fit in the single leading byte, so at most 255 certificates are returned.
  const size_t count = std::min<size_t>(certificates.size(), 255);
  const size_t size = 1 + count * sizeof(CERTIFICATE_STACK_ENTRY);
  void* buffer = nullptr;
  const EFI_STATUS status =
      core_->RunAs(kAgent, [&] { return core_->BootServices()->AllocatePool(EfiBootServicesData, size, &buffer); });
  if (EFI_ERROR(status)) return status;
  auto* bytes = static_cast<uint8_t*>(buffer);
  bytes[0] = static_cast<uint8_t>(count);
  for (size_t i = 0; i < count; ++i) {
    // The buffer holds only lengths and addresses. The encoded bytes live in heldCertificates_,
    // because the caller's vector is gone once the operation returns and the addresses would
    // dangle.
    heldCertificates_.push_back(certificates[i]);
    CERTIFICATE_STACK_ENTRY entry{static_cast<UINT32>(heldCertificates_.back().size()),
                                  reinterpret_cast<UINT64>(heldCertificates_.back().data())};
    // Entries start at offset 1 and so may be unaligned, which is why each is built locally and
    // copied in.
    std::memcpy(bytes + 1 + i * sizeof entry, &entry, sizeof entry);
  }
  *data = buffer;
  *dataSize = size;
  return EFI_SUCCESS;
}

EFI_STATUS SignatureService::Pkcs7(const uint8_t* signedData, size_t signedSize, const uint8_t* trusted,
                                   size_t trustedSize, VOID** data, UINTN* dataSize, uint8_t operation, uint32_t mode,
                                   std::string* detail) {
  if (operation == PKCS7_OP_CLOSE) return EFI_SUCCESS;
  SignedDataRef p7 = ParseSignedData(signedData, signedSize);
  if (!p7) {
    *detail = "not PKCS#7 signed data";
    return EFI_INVALID_PARAMETER;
  }
  switch (operation) {
    case PKCS7_OP_DIGEST_ALGORITHM: {
      if (mode != PKCS7_MODE_QUERY || data == nullptr || *data == nullptr) return EFI_INVALID_PARAMETER;
      int nid = 0;
      const uint8_t* digest = nullptr;
      size_t digestSize = 0;
      if (!IndirectDigest(p7.get(), &nid, &digest, &digestSize) || AlgorithmIndex(nid) < 0) {
        *detail = "no Authenticode digest of a known algorithm";
        return EFI_UNSUPPORTED;
      }
      *static_cast<uint8_t*>(*data) = static_cast<uint8_t>(AlgorithmIndex(nid));
      *detail = std::string("digest algorithm ") + OBJ_nid2sn(nid);
      return EFI_SUCCESS;
    }
    case PKCS7_OP_VERIFY_DB: {
      if (mode != PKCS7_MODE_VERIFY || data == nullptr || *data == nullptr || dataSize == nullptr)
        return EFI_INVALID_PARAMETER;
      CertificateRef anchor = ParseCertificate(trusted, trustedSize);
      if (!anchor) {
        *detail = "db entry is not a certificate";
        return EFI_SECURITY_VIOLATION;
      }
      int nid = 0;
      const uint8_t* digest = nullptr;
      size_t digestSize = 0;
      if (!IndirectDigest(p7.get(), &nid, &digest, &digestSize) || digestSize != *dataSize ||
          std::memcmp(digest, *data, digestSize) != 0) {
        *detail = "signed digest is not the image digest";
        return EFI_SECURITY_VIOLATION;
      }
      if (!SignatureVerifies(p7.get())) {
        *detail = "signature does not verify";
        return EFI_SECURITY_VIOLATION;
      }
      if (!ChainsTo(p7.get(), anchor.get())) {
        *detail = "signer does not chain to " + Subject(anchor.get());
        return EFI_SECURITY_VIOLATION;
      }
      *detail = "signer " + Subject(Signer(p7.get())) + " admitted by db certificate " + Subject(anchor.get());
      return EFI_SUCCESS;
    }
    case PKCS7_OP_VERIFY_DBX: {
      if (mode != PKCS7_MODE_VERIFY) return EFI_INVALID_PARAMETER;
      if (CertificateRef entry = ParseCertificate(trusted, trustedSize)) {
        if (!ChainsTo(p7.get(), entry.get())) {
          *detail = "signer chain does not hold " + Subject(entry.get());
          return EFI_NOT_FOUND;
        }
        *detail = "signer chain holds dbx certificate " + Subject(entry.get());
        return EFI_SUCCESS;
      }
      const EVP_MD* md = trustedSize == 32 + 16   ? EVP_sha256()
                         : trustedSize == 48 + 16 ? EVP_sha384()
                         : trustedSize == 64 + 16 ? EVP_sha512()
                                                  : nullptr;
      if (md == nullptr || trusted == nullptr) {
        *detail = "dbx entry is neither a certificate nor a certificate hash";
        return EFI_INVALID_PARAMETER;
      }
      const size_t hashSize = trustedSize - 16;
      // The signer's chain: the certificates the signature carries, and every chain that
      // verifies from the signer to a "db" certificate, that anchor included (a signature that
      // carries only its signer's certificate is still forbidden by its CA's hash).
      std::vector<X509*> chain = CarriedChain(p7.get());
      std::vector<X509Ptr> verified;
      for (const CertificateRef& anchor : DbCertificates(core_)) ChainsTo(p7.get(), anchor.get(), &verified);
      for (const X509Ptr& cert : verified) chain.push_back(cert.get());
      for (X509* cert : chain) {
        uint8_t hash[EVP_MAX_MD_SIZE];
        unsigned size = 0;
        if (TbsHash(cert, md, hash, &size) && size == hashSize && std::memcmp(hash, trusted, hashSize) == 0) {
          *detail = "certificate " + Subject(cert) + " has dbx hash " + HexDigits(hash, size);
          return EFI_SUCCESS;
        }
      }
      *detail = "no certificate of the signer chain has hash " + HexDigits(trusted, hashSize);
      return EFI_NOT_FOUND;
    }
    case PKCS7_OP_VERIFY_DBT: {
      if (mode != PKCS7_MODE_VERIFY || dataSize == nullptr) return EFI_INVALID_PARAMETER;
      CertificateRef authority = ParseCertificate(trusted, trustedSize);
      if (!authority) {
        *detail = "dbt entry is not a certificate";
        return EFI_SECURITY_VIOLATION;
      }
      UINT64 signingTime = 0;
      if (!VerifyTimestamp(p7.get(), authority.get(), &signingTime, detail)) return EFI_SECURITY_VIOLATION;
      *dataSize = static_cast<UINTN>(signingTime);
      return EFI_SUCCESS;
    }
    case PKCS7_OP_CHAIN_CERTIFICATES:
    case PKCS7_OP_SIGNER_CERTIFICATES: {
      std::vector<std::vector<uint8_t>> certificates;
      if (operation == PKCS7_OP_SIGNER_CERTIFICATES) {
        if (X509* signer = Signer(p7.get())) certificates.push_back(Der(signer));
      } else {
        X509* signer = Signer(p7.get());
        STACK_OF(X509)* certs = p7->d.sign->cert;
        for (int i = 0; i < sk_X509_num(certs); ++i)
          if (sk_X509_value(certs, i) != signer) certificates.push_back(Der(sk_X509_value(certs, i)));
      }
      *detail = std::to_string(certificates.size()) + " certificate(s)";
      return CertificateStack(certificates, data, dataSize);
    }
    default: *detail = "unknown operation"; return EFI_UNSUPPORTED;
  }
}

}  // namespace emu
