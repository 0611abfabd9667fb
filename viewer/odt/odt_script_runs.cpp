#include "viewer/odt/odt_script_runs.h"

#include <cstdint>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "base/utf.h"

namespace orv::viewer {
namespace {

enum class Script { None, Other, Complex };

Script ScriptOf(std::int32_t c) {
  if (c < 0x80) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? Script::Other : Script::None;
  }
  if (OdtScriptRuns::IsComplexScript(static_cast<char32_t>(c))) return Script::Complex;
  UErrorCode error = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(c, &error);
  if (U_FAILURE(error) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_UNKNOWN)
    return Script::None;
  return Script::Other;
}

}  // namespace

bool OdtScriptRuns::IsComplexScript(char32_t c) {
  // Hebrew to the Indic scripts (with Syriac, Arabic, Thaana, NKo, Samaritan and Mandaic), Thai, Lao, Tibetan,
  // Myanmar, Khmer, the Hebrew and Arabic presentation forms, and the right-to-left scripts of the higher planes.
  return (c >= 0x0590 && c <= 0x0DFF) || (c >= 0x0E00 && c <= 0x0FFF) || (c >= 0x1000 && c <= 0x109F) ||
         (c >= 0x1780 && c <= 0x17FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

std::vector<OdtScriptRuns::Run> OdtScriptRuns::Split(std::string_view utf8) {
  std::vector<Run> runs;
  std::optional<bool> current;  // the script of the run being built; none while only weak characters came
  std::size_t start = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t at = i;
    const Script script = ScriptOf(base::DecodeUtf8(utf8, i));
    if (script == Script::None) continue;
    const bool complex = script == Script::Complex;
    if (!current) {
      current = complex;
    } else if (*current != complex) {
      runs.push_back({start, at - start, *current});
      start = at;
      current = complex;
    }
  }
  if (!utf8.empty()) runs.push_back({start, utf8.size() - start, current.value_or(false)});
  return runs;
}

}  // namespace orv::viewer
