/*
 * Turns a generator text into a version code in two steps. BuildIds reduces the text to a short
 * "build$id;version" form, in which either half may be missing, and Of maps that form to a code,
 * preferring the version half. GradientAngleIsTenths takes such a code to settle the angle unit
 * for one ODF version. Nothing is kept between calls.
 */
#include "viewer/odt/odt_generator_version.h"

#include <cmath>

namespace orv::viewer {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string OdtGeneratorVersion::BuildIds(std::string_view generator) {
  std::string result;
  // Each search starts at the previous hit, and a miss passes npos down the chain, so only the
  // last result needs a test. In "OpenOffice.org/3.2$Win32
  // OpenOffice.org_project/320m12$Build-9483" the slash after the space and the m enclose 320, and
  // the text 7 characters past "$Build-" is 9483.
  const auto space = generator.find(' ');
  const auto slash = space == std::string_view::npos ? space : generator.find('/', space);
  const auto m = slash == std::string_view::npos ? slash : generator.find('m', slash);
  const auto build = m == std::string_view::npos ? m : generator.find("$Build-", m);
  if (build != std::string_view::npos) {
    result = std::string(generator.substr(slash + 1, m - slash - 1)) + "$" + std::string(generator.substr(build + 7));
  } else {
    for (const std::string_view old :
         {"StarOffice 7", "StarSuite 7", "StarOffice 6", "StarSuite 6", "OpenOffice.org 1"})
      if (StartsWith(generator, old)) result = "645$8687";
    if (result.empty() && StartsWith(generator, "NeoOffice/2")) result = "680$9134";
  }
  if (generator.find("LibreOffice_project/") != std::string_view::npos) {
    const auto first_slash = generator.find('/');
    std::size_t end = first_slash + 1;
    while (end < generator.size() && ((generator[end] >= '0' && generator[end] <= '9') || generator[end] == '.')) ++end;
    if (end > first_slash + 1) result += ";" + std::string(generator.substr(first_slash + 1, end - first_slash - 1));
  }
  return result;
}

std::int32_t OdtGeneratorVersion::LeadingInt(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // At the cap the remaining digits are skipped. The largest product before capping,
    // 21474836469, fits in 64 bits.
    if (magnitude > 2147483646) continue;
    magnitude = std::min<std::int64_t>(magnitude * 10 + (text[i] - '0'), 2147483647);
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::uint16_t OdtGeneratorVersion::LibreOfficeVersion(std::string_view v) {
  const auto dot = v.find('.');
  if (dot == std::string_view::npos || dot == 0) return kUnknown;
  // With a one-digit major, the character after the dot decides alone; "7." leaves '\0' and gets
  // 326.
  if (dot == 1) {
    const char third = v.size() > 2 ? v[2] : '\0';
    switch (v[0]) {
      case '3':
        return 286;
      case '4':
        if (third == '0' || third == '1') return 297;
        if (third == '2') return 298;
        if (third == '3') return 299;
        if (third == '4') return 300;
        return kUnknown;
      case '5':
        return 306;
      case '6':
        return third == '0' || third == '1' || third == '2' ? 316 : 319;
      case '7':
        return third == '6' ? 332 : 326;
      default:
        return kUnknown;
    }
  }
  const std::int32_t major = LeadingInt(v.substr(0, dot));
  const std::int32_t minor = LeadingInt(v.substr(dot + 1));
  struct Known {
    std::int32_t Major, Minor;
    std::uint16_t Code;
  };
  static constexpr Known kKnown[] = {{24, 2, 336}, {24, 8, 337}, {25, 2, 338},
                                     {25, 8, 339}, {26, 2, 340}, {26, 8, 341}};
  for (const auto& known : kKnown)
    if (known.Major == major && known.Minor == minor) return known.Code;
  // A longer major outside the table, such as 30.2, gets 356; one without leading digits reads as
  // 0 and is unknown.
  return major < 1 ? kUnknown : 356;
}

std::uint16_t OdtGeneratorVersion::Of(std::optional<std::string_view> generator) {
  if (!generator) return kUnknown;
  const std::string ids = BuildIds(*generator);
  if (ids.empty()) return kUnknown;
  const auto semicolon = ids.find(';');
  if (semicolon != std::string::npos && semicolon + 1 < ids.size())
    return LibreOfficeVersion(std::string_view(ids).substr(semicolon + 1));
  const auto dollar = ids.find('$');
  if (dollar == std::string::npos) return kUnknown;
  const std::int32_t build = LeadingInt(std::string_view(ids).substr(0, dollar));
  const auto id_end = ids.find(';', dollar + 1);
  const std::int32_t id = LeadingInt(std::string_view(ids).substr(
      dollar + 1, id_end == std::string::npos ? std::string::npos : id_end - dollar - 1));
  if (build >= 640 && build <= 645) return 10;
  if (build == 680) return 20;
  // Build 300 with an id of 9380 or more matches no later test and ends as unknown, as do builds
  // 402 to 409.
  if (build == 300 && id < 9380) return 30;
  if (build == 310) return 31;
  if (build == 320) return 32;
  if (build == 330) return 33;
  if (build == 340) return 34;
  if (build == 400 || build == 401) return 40;
  if (build > 409) return 41;
  return kUnknown;
}

bool OdtGeneratorVersion::GradientAngleIsTenths(double odf_version, std::uint16_t code) {
  // Every comparison with NaN is false, so without this line an unreadable version would fall
  // through to the code tests.
  if (std::isnan(odf_version)) return false;
  if (odf_version < 1.2) return true;
  if (odf_version > 1.2) return false;
  // kUnknown also has bit 0x100 set and is not below 326, so an unknown producer gives false here.
  if ((code & 0x100) != 0) return code < 326;
  return code <= 41;
}

}  // namespace orv::viewer
