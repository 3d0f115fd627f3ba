// Look-ups in the Secure Boot databases "db", "dbx" and "dbt": signatures through the signature
// service, the current image digest by comparison.
#pragma once

#include "support/uefi/guid.h"
#include "support/uefi/time.h"

// Where the "db" certificate that admitted a signature lies in the "db" variable data.
struct DbMatch {
  UINT32 Offset;         // of the entry's SignatureOwner from the start of the variable data
  UINT32 SignatureSize;  // of its list
};

// State of the look-ups of the current verification (reset by the verifier for each image).
struct SignatureDatabaseState {
  UINT64 DbtSigningTime;  // seconds since 1970 from the last "dbt" match, unsigned: past 2038 and 2106 too
  DbMatch MatchedDb;
};
extern SignatureDatabaseState gDatabaseState;

inline constexpr UINT8 kPurposeDb = 0x01;
inline constexpr UINT8 kPurposeDbx = 0x0C;
inline constexpr UINT8 kPurposeDbt = 0x10;

// Is the PKCS#7 signature admitted ("db", purpose 1), forbidden ("dbx", 0x0C) or timestamped by an
// authority ("dbt", 0x10) by an entry of `database`? An unreadable "dbx", or one whose lists cannot
// be walked to its end, forbids everything.
BOOLEAN IsSignedDataListed(const void* signedData, UINTN signedDataSize, const CHAR16* database, UINT8 purpose);

// Is the current image digest listed in `database` ("db" or "dbx")?
BOOLEAN IsImageDigestListed(const CHAR16* database);

// Seconds since 1970-01-01 (time zone, daylight and nanoseconds ignored); EFI_INVALID_PARAMETER
// for a time outside the calendar.
EFI_STATUS EfiTimeToSeconds(const EFI_TIME* time, UINT64* seconds);
