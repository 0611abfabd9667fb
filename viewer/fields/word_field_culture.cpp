/*
 * Holds the one culture table as a compile-time constant, so callers share a read-only instance
 * whose address stays valid for the whole run and can be kept as a plain pointer.
 */
#include "viewer/fields/word_field_culture.h"

namespace orv::viewer {

const WordFieldCulture& WordFieldCulture::Invariant() {
  // The values are positional, so their order must follow the struct's field order.
  static constexpr WordFieldCulture kInvariant{
      "MM/dd/yyyy",
      "HH:mm:ss",
      "HH:mm",
      {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
      {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
      {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November",
       "December"},
      {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
      "AM",
      "PM",
  };
  return kInvariant;
}

}  // namespace orv::viewer
