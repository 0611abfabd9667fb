#pragma once
// The producer of an OpenDocument file as a 16-bit code read from its meta:generator text (LibreOffice codes
// carry bit 0x100; 65535 is unknown), and whether a gradient angle without a unit counts tenths of a degree.
// Never fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::viewer {

struct OdtGeneratorVersion {
  static constexpr std::uint16_t kUnknown = 65535;

  static std::uint16_t Of(std::optional<std::string_view> generator);
  // odf_version: the document's office:version as a number (NaN when unreadable).
  static bool GradientAngleIsTenths(double odf_version, std::uint16_t code);

  // "build$id" from "… …/BUILDm…$Build-ID", the fixed ids of the old names, and ";" + the LibreOffice version.
  static std::string BuildIds(std::string_view generator);
  static std::uint16_t LibreOfficeVersion(std::string_view version);
  // An optional sign and the leading decimal digits, the magnitude capped at 2147483647; 0 without digits.
  static std::int32_t LeadingInt(std::string_view text);
};

}  // namespace orv::viewer
