/*
 * Builds the basic structures of a Word binary file: the FIB, the piece table and generic string
 * tables and PLCs. Le16, Le32 and Append are the shared base: variable-length structures grow by
 * appending little-endian values, while fixed layouts are allocated as zeros and patched at known
 * offsets. Counts and lengths come from the arguments, but whether parallel lists match is left to
 * the caller.
 */
#include "testing/doc/doc_structures.h"

namespace orv::testing {
namespace {

// Overwrites in place without growing the vector, so both bytes must already exist.
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> Le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
std::vector<std::uint8_t> Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
void Append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

std::vector<std::uint8_t> DocFib::Build() const {
  // The pairs start at 154, 8 bytes apiece; the last two bytes stay zero as the count of the newer
  // words after them.
  std::vector<std::uint8_t> b(154 + 8 * static_cast<std::size_t>(cb_rg_fc_lcb) + 2, 0);
  b.resize(std::max<std::size_t>(b.size(), 154));
  Put16(b, 0, w_ident);
  Put16(b, 2, n_fib);
  Put16(b, 6, 0x0409);  // lid
  Put16(b, 10, flags);
  Put16(b, 12, 0x00BF);  // nFibBack
  Put32(b, 24, fc_min);
  Put32(b, 28, fc_mac);
  // The counts fix the layout: 14 words after offset 34 end at 62, where the next count stands,
  // and 22 double words after 64 end at 152, where the pair count stands.
  Put16(b, 32, 14);  // csw
  Put16(b, 62, 22);  // cslw
  Put32(b, 64, cb_mac);
  Put32(b, 76, static_cast<std::uint32_t>(ccp_text));
  Put32(b, 80, static_cast<std::uint32_t>(ccp_ftn));
  Put32(b, 84, static_cast<std::uint32_t>(ccp_hdd));
  Put32(b, 92, static_cast<std::uint32_t>(ccp_atn));
  Put32(b, 96, static_cast<std::uint32_t>(ccp_edn));
  Put32(b, 100, static_cast<std::uint32_t>(ccp_txbx));
  Put32(b, 104, static_cast<std::uint32_t>(ccp_hdr_txbx));
  Put16(b, 152, cb_rg_fc_lcb);
  for (const auto& [index, span] : pairs) {
    // Pairs beyond the stated count are dropped, since the buffer has no room for them. Index 1
    // would go to 162 and 166.
    if (index < 0 || index >= cb_rg_fc_lcb) continue;
    Put32(b, 154 + 8 * static_cast<std::size_t>(index), span.fc);
    Put32(b, 158 + 8 * static_cast<std::size_t>(index), span.lcb);
  }
  return b;
}

// A reader gets the piece count from the length as (length - 4) / 12, so cps must have one value
// more than pcds. One piece gives 8 + 8 = 16 bytes.
std::vector<std::uint8_t> BuildPcdt(const std::vector<std::int32_t>& cps, const std::vector<DocPcd>& pcds) {
  std::vector<std::uint8_t> plc;
  for (std::int32_t cp : cps) Append(plc, Le32(static_cast<std::uint32_t>(cp)));
  for (const DocPcd& d : pcds) {
    Append(plc, Le16(0));
    // Written as given, so any flag bits in fc must already be set.
    Append(plc, Le32(d.fc));
    Append(plc, Le16(d.prm));
  }
  std::vector<std::uint8_t> out{2};
  Append(out, Le32(static_cast<std::uint32_t>(plc.size())));
  Append(out, plc);
  return out;
}

std::vector<std::uint8_t> BuildPrc(const std::vector<std::uint8_t>& grpprl) {
  std::vector<std::uint8_t> out{1};
  Append(out, Le16(static_cast<std::uint16_t>(grpprl.size())));
  Append(out, grpprl);
  return out;
}

// The groups must precede the piece table: a reader steps over blocks that start with 1 until it
// meets the 2. Their order matters too, as a piece's prm can name a group by index.
std::vector<std::uint8_t> BuildClx(const std::vector<std::vector<std::uint8_t>>& prc_groups,
                                   const std::vector<std::int32_t>& cps, const std::vector<DocPcd>& pcds) {
  std::vector<std::uint8_t> out;
  for (const auto& g : prc_groups) Append(out, BuildPrc(g));
  Append(out, BuildPcdt(cps, pcds));
  return out;
}

// The leading 0xFFFF marks the extended form, with 16-bit lengths and characters. The other form
// has one byte for either, so its strings may hold up to 255 characters. One two-letter string
// with extra 2 takes 6 + 2 + 4 + 2 = 14 bytes extended, else 4 + 1 + 2 + 2 = 9.
std::vector<std::uint8_t> BuildSttb(const std::vector<std::u16string>& strings, bool extended, std::uint16_t extra) {
  std::vector<std::uint8_t> out;
  if (extended) {
    Append(out, Le16(0xFFFF));
    Append(out, Le16(static_cast<std::uint16_t>(strings.size())));
  } else {
    Append(out, Le16(static_cast<std::uint16_t>(strings.size())));
  }
  Append(out, Le16(extra));
  for (const std::u16string& s : strings) {
    if (extended) {
      Append(out, Le16(static_cast<std::uint16_t>(s.size())));
      for (char16_t c : s) Append(out, Le16(c));
    } else {
      out.push_back(static_cast<std::uint8_t>(s.size()));
      for (char16_t c : s) out.push_back(static_cast<std::uint8_t>(c));
    }
    // The extra data after each string is zeros, of the size stated in the header.
    out.insert(out.end(), extra, 0);
  }
  return out;
}

// The entries should share one size and be one fewer than cps, because a reader derives their
// number from the total length.
std::vector<std::uint8_t> BuildPlc(const std::vector<std::int32_t>& cps,
                                   const std::vector<std::vector<std::uint8_t>>& entries) {
  std::vector<std::uint8_t> out;
  for (std::int32_t cp : cps) Append(out, Le32(static_cast<std::uint32_t>(cp)));
  for (const auto& e : entries) Append(out, e);
  return out;
}

std::vector<std::uint8_t> BuildFieldPlcOfMarks(std::u16string_view text, std::int32_t end_cp) {
  std::vector<std::int32_t> cps;
  std::vector<std::vector<std::uint8_t>> flds;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // 19, 20 and 21 are the characters for a field's begin, separator and end. Marks at indexes 1,
    // 3 and 5 give those three CPs and then end_cp.
    if (text[i] >= 19 && text[i] <= 21) {
      cps.push_back(static_cast<std::int32_t>(i));
      flds.push_back({static_cast<std::uint8_t>(text[i]), 0});
    }
  }
  // Text without marks gives no bytes at all, rather than a PLC holding just end_cp.
  if (cps.empty()) return {};
  cps.push_back(end_cp);
  return BuildPlc(cps, flds);
}

// A fixed 22-byte entry; the fields not set here stay zero.
std::vector<std::uint8_t> BuildFtxbxs(bool reusable, std::int32_t lid) {
  std::vector<std::uint8_t> e(22, 0);
  Put16(e, 8, reusable ? 1 : 0);
  Put32(e, 14, static_cast<std::uint32_t>(lid));
  return e;
}

// A 4-byte entry: ibkl, the index of the matching bookmark end, then a zero word.
std::vector<std::uint8_t> BuildBkf(std::uint16_t ibkl) {
  std::vector<std::uint8_t> e = Le16(ibkl);
  Append(e, Le16(0));
  return e;
}

}  // namespace orv::testing
