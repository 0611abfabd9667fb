/*
 * Gives the text form of two HebrewBooks codes, why a book's PDF could not be had and why a
 * catalogue pass was skipped or cut short. Both functions fall back to the number when no name
 * fits.
 */
#include "schema/hebrew_books_records.h"

namespace orv::schema {

std::string ToString(HebrewBookAcquireFailure failure) {
  switch (failure) {
    case HebrewBookAcquireFailure::None: return "None";
    case HebrewBookAcquireFailure::InvalidBookId: return "InvalidBookId";
    case HebrewBookAcquireFailure::NotFoundUpstream: return "NotFoundUpstream";
    case HebrewBookAcquireFailure::NotCachedAndDownloadDisallowed: return "NotCachedAndDownloadDisallowed";
    case HebrewBookAcquireFailure::Cancelled: return "Cancelled";
    case HebrewBookAcquireFailure::Network: return "Network";
    case HebrewBookAcquireFailure::HttpStatus: return "HttpStatus";
    case HebrewBookAcquireFailure::Unexpected: return "Unexpected";
  }
  // The enumeration has a fixed 32-bit type, so it can hold values beyond its members. A code of 8
  // leaves the switch and gives "8".
  return std::to_string(static_cast<std::int32_t>(failure));
}

std::string ToString(HebrewBooksCatalogUpdateSkip skip) {
  switch (skip) {
    case HebrewBooksCatalogUpdateSkip::None: return "None";
    case HebrewBooksCatalogUpdateSkip::NotDueYet: return "NotDueYet";
    case HebrewBooksCatalogUpdateSkip::CatalogMissing: return "CatalogMissing";
    case HebrewBooksCatalogUpdateSkip::CatalogNotWritable: return "CatalogNotWritable";
    case HebrewBooksCatalogUpdateSkip::NoConnection: return "NoConnection";
  }
  // Reached from 5 upwards and for negative values; -1 gives "-1", as the underlying type is
  // signed.
  return std::to_string(static_cast<std::int32_t>(skip));
}

}  // namespace orv::schema
