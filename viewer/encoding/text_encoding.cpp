/*
 * Turns a Windows code page number or a charset name into an encoding, and bytes into UTF-16.
 * Lookup tries the built-in Unicode pages, then our own tables, then the sorted row table, whose
 * ICU converters are probed once per process. The encoding it returns carries a kind, and Decode
 * branches on that kind. ICU decoding borrows a converter from a per-thread cache, with a callback
 * installed that writes U+FFFD for bad bytes. Name lookup goes the other way, from an alias to
 * ICU's canonical name and back to a row.
 */
#include "viewer/encoding/text_encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "base/errors.h"
#include "base/utf.h"
#include "viewer/encoding/table_code_page.h"

namespace orv::viewer {
namespace {

// Windows code page → ICU converter. ICU, not iconv: glibc composes shin + shin dot and stops at undefined bytes.
// The pages ICU 72 lacks (the Mac CJK, Arabic, Hebrew and Thai pages, Johab) keep their rows under the names ICU
// would give them; they decode through our own tables.
constexpr CodePageEntry kTable[] = {
    {437, "ibm-437"},           {737, "ibm-737"},
    {775, "ibm-775"},           {850, "ibm-850"},
    {852, "ibm-852"},           {855, "ibm-855"},
    {857, "ibm-857"},           {858, "ibm-858"},
    {860, "ibm-860"},           {861, "ibm-861"},
    {862, "ibm-862"},           {863, "ibm-863"},
    {864, "ibm-864"},           {865, "ibm-865"},
    {866, "ibm-866"},           {869, "ibm-869"},
    {874, "windows-874"},       {932, "windows-932"},
    {936, "windows-936"},       {949, "windows-949"},
    {950, "windows-950"},       {1250, "windows-1250"},
    {1251, "windows-1251"},     {1252, "windows-1252"},
    {1253, "windows-1253"},     {1254, "windows-1254"},
    {1255, "windows-1255"},     {1256, "windows-1256"},
    {1257, "windows-1257"},     {1258, "windows-1258"},
    {1361, "x-johab"},          {10000, "macintosh"},
    {10001, "x-mac-japanese"},  {10002, "x-mac-chinesetrad"},
    {10003, "x-mac-korean"},    {10004, "x-mac-arabic"},
    {10005, "x-mac-hebrew"},    {10006, "x-mac-greek"},
    {10007, "x-mac-cyrillic"},  {10008, "x-mac-chinesesimp"},
    {10021, "x-mac-thai"},      {10029, "x-mac-centraleurroman"},
    {10081, "x-mac-turkish"},   {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},        {20866, "KOI8-R"},
    {21866, "KOI8-U"},          {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},      {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},      {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},      {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},      {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"},     {28605, "ISO-8859-15"},
    {50220, "ISO-2022-JP"},     {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"},     {50225, "ISO-2022-KR"},
    {50227, "ISO-2022-CN"},     {51932, "EUC-JP"},
    {51949, "EUC-KR"},          {52936, "HZ-GB-2312"},
    {54936, "GB18030"},
};

std::span<const CodePageEntry> Rows() { return kTable; }

// What ICU says of one row, found once.
struct Availability {
  // Guards the fields below, which are written inside the once call and read after it.
  std::once_flag once;
  bool available = false;
  bool single_byte = false;
  std::string canonical;  // ICU's own converter name, for the reverse lookup by charset name
};

std::vector<Availability>& AvailabilityRows() {
  // Sized once and not resized after that: a once_flag can be neither copied nor moved, and
  // callers hold references to the elements.
  static std::vector<Availability> rows(Rows().size());
  return rows;
}

// Opens the converter of a row the first time it is asked for and remembers the result. The index
// is the row's position in the table, and a row that fails to open stays unavailable for the life
// of the process.
Availability& Probe(size_t index) {
  Availability& a = AvailabilityRows()[index];
  std::call_once(a.once, [&] {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(Rows()[index].converter, &status);
    if (U_SUCCESS(status) && cnv != nullptr) {
      a.available = true;
      // A largest character size of one byte is what makes a page single-byte.
      a.single_byte = ucnv_getMaxCharSize(cnv) == 1;
      UErrorCode name_status = U_ZERO_ERROR;
      const char* name = ucnv_getName(cnv, &name_status);
      if (U_SUCCESS(name_status) && name != nullptr) a.canonical = name;
    }
    if (cnv != nullptr) ucnv_close(cnv);
  });
  return a;
}

// Undefined and malformed bytes become U+FFFD. ICU's own substitution writes U+001A for a single invalid byte
// of some pages, which would look like a control character in the text.
void ToUnicodeReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                          UConverterCallbackReason reason, UErrorCode* err) {
  // Unassigned, illegal and irregular input are the first three reasons; reset, close and clone
  // come after them and must be left alone. The error is cleared first because ICU's write
  // function does nothing while a failure is set.
  if (reason <= UCNV_IRREGULAR) {
    *err = U_ZERO_ERROR;
    const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
  }
}

// A UConverter is not thread-safe; each thread keeps one per converter name and resets it before each use.
class ThreadConverters {
 public:
  ~ThreadConverters() {
    for (auto& [name, cnv] : open_) ucnv_close(cnv);
  }
  UConverter* Get(const char* name) {
    // Compares pointers, not text. The names are literals from the row table, so a page finds its
    // own converter again; equal names at different addresses would at worst open a second one.
    for (auto& [n, cnv] : open_) {
      if (n == name) {
        // Drops shift state or half a character left over from an earlier call.
        ucnv_resetToUnicode(cnv);
        return cnv;
      }
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name, &status);
    if (U_FAILURE(status) || cnv == nullptr) {
      throw base::NotSupportedError(std::string("Code pages: converter ") + name + " is not available.");
    }
    status = U_ZERO_ERROR;
    ucnv_setToUCallBack(cnv, ToUnicodeReplacement, nullptr, nullptr, nullptr, &status);
    // Keeps the pointer without copying the name, so the name must outlive the thread's cache.
    open_.emplace_back(name, cnv);
    return cnv;
  }

 private:
  std::vector<std::pair<const char*, UConverter*>> open_;
};

std::u16string DecodeUtf16(std::span<const uint8_t> bytes, bool big_endian) {
  std::u16string out;
  out.reserve(bytes.size() / 2 + 1);
  const size_t pairs = bytes.size() / 2;
  auto unit = [&](size_t i) -> char16_t {
    // Bytes D0 05 give U+05D0 when read as little-endian and U+D005 as big-endian.
    const uint8_t a = bytes[2 * i], b = bytes[2 * i + 1];
    return static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  };
  for (size_t i = 0; i < pairs; ++i) {
    const char16_t u = unit(i);
    // A high surrogate is kept only if a whole unit follows it and that unit is a low surrogate.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < pairs) {
      const char16_t next = unit(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.push_back(u);
        out.push_back(next);
        // Skips the low surrogate, which has just been written with its partner.
        ++i;
        continue;
      }
    }
    // A surrogate that reaches this line has no partner. Just this unit is replaced and the next
    // is judged on its own, so D83D 0041 becomes U+FFFD and A.
    out.push_back(u >= 0xD800 && u <= 0xDFFF ? u'\uFFFD' : u);
  }
  // An odd byte at the end is half a unit and counts as one bad character.
  if (bytes.size() % 2 != 0) out.push_back(u'\uFFFD');
  return out;
}

}  // namespace

std::span<const CodePageEntry> CodePageTable() { return kTable; }

std::optional<TextEncoding> LookUpCodePage(int32_t code_page) {
  switch (code_page) {
    case 65001:
      return TextEncoding(65001, TextEncoding::Kind::kUtf8, "UTF-8", false);
    case 1200:
      return TextEncoding(1200, TextEncoding::Kind::kUtf16LittleEndian, "UTF-16LE", false);
    case 1201:
      return TextEncoding(1201, TextEncoding::Kind::kUtf16BigEndian, "UTF-16BE", false);
    default:
      break;
  }
  // Comes before the row table because pages such as 1361 and 10005 have rows there as well; this
  // order makes our tables win even where ICU has a converter of that name.
  if (const TableCodePage* table = TableCodePage::Find(code_page))
    return TextEncoding(code_page, TextEncoding::Kind::kTable, table->Name(), table->IsSingleByte());
  const auto rows = Rows();
  // The binary search depends on the rows being in ascending order, so a new row must go in its
  // place by number.
  auto it = std::lower_bound(rows.begin(), rows.end(), code_page,
                             [](const CodePageEntry& e, int32_t cp) { return e.code_page < cp; });
  // The search gives the first row that is not smaller, so 1000 would land on 1250; the number has
  // to be compared again.
  if (it == rows.end() || it->code_page != code_page) return std::nullopt;
  const Availability& a = Probe(static_cast<size_t>(it - rows.begin()));
  if (!a.available) return std::nullopt;
  return TextEncoding(code_page, TextEncoding::Kind::kConverter, it->converter, a.single_byte);
}

std::optional<int32_t> CodePageOfConverter(const char* icu_name) {
  // Names whose Windows meaning differs from ICU's alias (ICU's "gb2312" is EUC-CN; 936 is its superset), or that
  // ICU does not hold, among them the detector's own names for 50227 and 12000.
  static constexpr std::pair<const char*, int32_t> kWindowsNames[] = {
      {"gb2312", 936}, {"x-cp50227", 50227}, {"utf-32", 12000}};
  // Must run before the alias lookup, which would take gb2312 to a different converter. The
  // comparison ignores case, hyphens and underscores, so UTF32 matches utf-32.
  for (const auto& [name, cp] : kWindowsNames) {
    if (ucnv_compareNames(icu_name, name) == 0) return cp;
  }
  UErrorCode status = U_ZERO_ERROR;
  // Alias 0 is the converter's canonical name, the same form that Probe stores for each row.
  const char* canonical = ucnv_getAlias(icu_name, 0, &status);
  if (U_FAILURE(status) || canonical == nullptr) return std::nullopt;
  // Names that stand for a byte order chosen by a mark answer with the page a Windows reader would take.
  static constexpr std::pair<const char*, int32_t> kUnicode[] = {
      {"UTF-8", 65001}, {"UTF-16", 1200}, {"UTF-16LE", 1200}, {"UTF-16BE", 1201}, {"UTF-32", 12000},
      {"UTF-32LE", 12000}, {"UTF-32BE", 12001}};
  for (const auto& [name, cp] : kUnicode) {
    if (ucnv_compareNames(canonical, name) == 0) return cp;
  }
  const auto rows = Rows();
  // The lowest page wins when several rows share a converter, so ISO-2022-JP gives 50220 and not
  // 50221 or 50222. Rows that ICU cannot open are passed over. The first call may have to open
  // many converters, later ones use the stored results.
  for (size_t i = 0; i < rows.size(); ++i) {
    const Availability& a = Probe(i);
    if (a.available && ucnv_compareNames(canonical, a.canonical.c_str()) == 0) return rows[i].code_page;
  }
  return std::nullopt;
}

std::u16string TextEncoding::Decode(std::span<const uint8_t> bytes) const {
  switch (kind_) {
    case Kind::kUtf8:
      return base::Utf8ToUtf16(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    case Kind::kUtf16LittleEndian:
      return DecodeUtf16(bytes, false);
    case Kind::kUtf16BigEndian:
      return DecodeUtf16(bytes, true);
    case Kind::kTable:
      // Find is not checked for null: LookUpCodePage gives out this kind only after Find has
      // succeeded. Code that constructs a TextEncoding of this kind directly must keep to that.
      return TableCodePage::Find(code_page_)->Decode(bytes);
    case Kind::kConverter:
      break;
  }
  if (bytes.empty()) return {};
  // One cache per thread, shared by all encodings used on it, so no lock is needed around the
  // converter.
  thread_local ThreadConverters converters;
  UConverter* cnv = converters.Get(converter_);
  // A first guess that normally avoids a second pass: 3 bytes get room for 22 units.
  std::u16string out(bytes.size() * 2 + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                  reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                                  &status);
  // On overflow ICU returns the full length needed, so the second pass has exact room plus one
  // unit for the terminating NUL.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(written) + 1, u'\0');
    status = U_ZERO_ERROR;
    // The first pass has already moved the converter's state on, and the second starts again from
    // the first byte.
    ucnv_resetToUnicode(cnv);
    written = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                            reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                            &status);
  }
  // Malformed bytes do not end up here, since the callback has turned them into U+FFFD; what
  // remains are failures of the conversion itself.
  if (U_FAILURE(status)) {
    throw base::InvalidDataError(std::string("Code pages: decoding ") + converter_ + " failed: " +
                                 u_errorName(status));
  }
  // Cuts off the unused room and the terminating NUL.
  out.resize(static_cast<size_t>(written));
  return out;
}

std::u16string TextEncoding::Decode(std::string_view bytes) const {
  return Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Goes by way of UTF-16, so both forms replace the same bytes, and a U+FFFD comes out as EF BF BD.
std::string TextEncoding::DecodeToUtf8(std::span<const uint8_t> bytes) const {
  return base::Utf16ToUtf8(Decode(bytes));
}

std::string TextEncoding::DecodeToUtf8(std::string_view bytes) const { return base::Utf16ToUtf8(Decode(bytes)); }

}  // namespace orv::viewer
