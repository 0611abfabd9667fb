#pragma once
// Builders of the Word 97–2003 structures for tests: the file information block (any cbRgFcLcb, any spans), the
// Clx (Prc groups and the piece-descriptor table), STTBs and PLCs. Each returns the bytes as the file holds them,
// so that tests can also cut or damage them.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orv::testing {

// FibRgFcLcb97 pair indices.
enum DocFibPair : int {
  kFibStshf = 1, kFibPlcffndRef = 2, kFibPlcffndTxt = 3, kFibPlcfSed = 6, kFibPlcfBteChpx = 12,
  kFibPlcfBtePapx = 13, kFibSttbfFfn = 15, kFibPlcfFldMom = 16, kFibSttbfBkmk = 21, kFibPlcfBkf = 22,
  kFibPlcfBkl = 23, kFibDop = 31, kFibClx = 33, kFibPlcSpaMom = 40, kFibPlcfendRef = 46, kFibPlcfendTxt = 47,
  kFibDggInfo = 50, kFibPlcftxbxTxt = 56, kFibPlcfHdrtxbxTxt = 58, kFibPlfLst = 73, kFibPlfLfo = 74,
  kFibPlcfTxbxBkd = 75, kFibPlcfTxbxHdrBkd = 76,
};

struct DocSpanValue {
  std::uint32_t fc = 0;
  std::uint32_t lcb = 0;
};

struct DocFib {
  std::uint16_t w_ident = 0xA5EC;
  std::uint16_t n_fib = 0x00C1;
  // fWhichTblStm (1Table) and fExtChar, as Word 97 and later write them.
  std::uint16_t flags = 0x1200;
  std::uint32_t fc_min = 0;
  std::uint32_t fc_mac = 0;
  std::uint32_t cb_mac = 0;
  std::int32_t ccp_text = 0, ccp_ftn = 0, ccp_hdd = 0, ccp_atn = 0, ccp_edn = 0, ccp_txbx = 0, ccp_hdr_txbx = 0;
  std::uint16_t cb_rg_fc_lcb = 93;
  std::map<int, DocSpanValue> pairs;

  // 154 + 8 × cbRgFcLcb bytes and the trailing cswNew (0).
  std::vector<std::uint8_t> Build() const;
};

// One piece descriptor: the fc as stored (bit 30 set for 8-bit text, whose byte offset is then fc ÷ 2) and its
// Prm.
struct DocPcd {
  std::uint32_t fc = 0;
  std::uint16_t prm = 0;
  static DocPcd Compressed(std::uint32_t byte_offset, std::uint16_t prm = 0) {
    return {0x40000000u | (byte_offset * 2), prm};
  }
  static DocPcd Unicode(std::uint32_t byte_offset, std::uint16_t prm = 0) { return {byte_offset, prm}; }
};

// A Pcdt: the byte 2, lcb and the PlcPcd of cps.size() − 1 pieces.
std::vector<std::uint8_t> BuildPcdt(const std::vector<std::int32_t>& cps, const std::vector<DocPcd>& pcds);
// A Prc: the byte 1, cbGrpprl and the group.
std::vector<std::uint8_t> BuildPrc(const std::vector<std::uint8_t>& grpprl);
// Prc entries, then the Pcdt.
std::vector<std::uint8_t> BuildClx(const std::vector<std::vector<std::uint8_t>>& prc_groups,
                                   const std::vector<std::int32_t>& cps, const std::vector<DocPcd>& pcds);

// An STTB: extended (0xFFFF, UTF-16 strings) or plain (8-bit, Latin-1 bytes), each string followed by extra bytes
// of extra data (zeros).
std::vector<std::uint8_t> BuildSttb(const std::vector<std::u16string>& strings, bool extended,
                                    std::uint16_t extra = 0);
// A PLC: the CPs, then the entries (each of the same size).
std::vector<std::uint8_t> BuildPlc(const std::vector<std::int32_t>& cps,
                                   const std::vector<std::vector<std::uint8_t>>& entries = {});
// The field PLC of a story from its field marks (U+0013, U+0014, U+0015 each one FLD of that mark and flt 0), ending
// at end_cp; empty when the text has no marks.
std::vector<std::uint8_t> BuildFieldPlcOfMarks(std::u16string_view text, std::int32_t end_cp);

// Little-endian helpers for entries.
std::vector<std::uint8_t> Le16(std::uint16_t v);
std::vector<std::uint8_t> Le32(std::uint32_t v);
void Append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more);
// An FTXBXS (22 bytes) with fReusable.
std::vector<std::uint8_t> BuildFtxbxs(bool reusable, std::int32_t lid = 0);
// A BKF: ibkl, then bkc.
std::vector<std::uint8_t> BuildBkf(std::uint16_t ibkl);

}  // namespace orv::testing
