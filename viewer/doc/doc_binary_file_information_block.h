#pragma once
// The file information block at the start of the "WordDocument" stream: decides whether the file is a Word 97 or
// later binary document (older formats and encrypted files are refused with fixed messages), names the table
// stream, and keeps the story lengths and the spans of the structures in the table stream. Immutable.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/doc/doc_binary_structure_reader.h"

namespace orv::viewer {

class DocBinaryFileInformationBlock {
 public:
  // The number of bytes of the stream that are read; pairs beyond them are (0, 0).
  static constexpr std::size_t kHeaderBytes = 1536;

  // Reads and checks the FIB. NotSupportedError for Word 6/95, 2.0 and 1.x files and nFib below 193;
  // WordDocumentEncryptedException for fEncrypted; InvalidDataError "Not a Word 97+ binary document: …" for any
  // other identifier or a stream too short, "Damaged Word document: …" for a negative story length.
  explicit DocBinaryFileInformationBlock(ISeekableReadStream& word_document);

  // Pair index of FibRgFcLcb, or (0, 0) when index is not below cbRgFcLcb or the pair lies beyond the header.
  static DocBinarySpan FcLcb(std::span<const std::uint8_t> header, int cb_rg_fc_lcb, int index);
  // The field PLC span of pair index 16, 17, 18, 48, 57 or 59; (0, 0) for any other index.
  DocBinarySpan FieldTable(int index) const;
  // ccpText + ccpFtn + ccpHdd + ccpAtn: where the endnote story begins (64-bit: the counts are file values).
  std::int64_t EndnoteStoryStart() const {
    return static_cast<std::int64_t>(ccp_text_) + ccp_ftn_ + ccp_hdd_ + ccp_atn_;
  }

  std::uint16_t WIdent() const { return w_ident_; }
  std::uint16_t NFib() const { return n_fib_; }
  std::uint16_t Flags() const { return flags_; }
  bool FEncrypted() const { return (flags_ & 0x0100) != 0; }
  bool FWhichTblStm() const { return (flags_ & 0x0200) != 0; }
  bool FExtChar() const { return (flags_ & 0x1000) != 0; }
  const std::string& TableStreamName() const { return table_stream_name_; }
  std::uint32_t FcMin() const { return fc_min_; }
  std::uint32_t FcMac() const { return fc_mac_; }
  std::int32_t CcpText() const { return ccp_text_; }
  std::int32_t CcpFtn() const { return ccp_ftn_; }
  std::int32_t CcpHdd() const { return ccp_hdd_; }
  std::int32_t CcpAtn() const { return ccp_atn_; }
  std::int32_t CcpEdn() const { return ccp_edn_; }
  std::int32_t CcpTxbx() const { return ccp_txbx_; }
  std::int32_t CcpHdrTxbx() const { return ccp_hdr_txbx_; }
  std::uint16_t CbRgFcLcb() const { return cb_rg_fc_lcb_; }

  DocBinarySpan Stshf() const { return Pair(1); }
  DocBinarySpan PlcffndRef() const { return Pair(2); }
  DocBinarySpan PlcffndTxt() const { return Pair(3); }
  DocBinarySpan PlcfSed() const { return Pair(6); }
  DocBinarySpan PlcfBteChpx() const { return Pair(12); }
  DocBinarySpan PlcfBtePapx() const { return Pair(13); }
  DocBinarySpan SttbfFfn() const { return Pair(15); }
  DocBinarySpan SttbfBkmk() const { return Pair(21); }
  DocBinarySpan PlcfBkf() const { return Pair(22); }
  DocBinarySpan PlcfBkl() const { return Pair(23); }
  DocBinarySpan Dop() const { return Pair(31); }
  DocBinarySpan Clx() const { return Pair(33); }
  DocBinarySpan PlcSpaMom() const { return Pair(40); }
  DocBinarySpan PlcSpaHdr() const { return Pair(41); }
  DocBinarySpan PlcfendRef() const { return Pair(46); }
  DocBinarySpan PlcfendTxt() const { return Pair(47); }
  DocBinarySpan DggInfo() const { return Pair(50); }
  DocBinarySpan PlcftxbxTxt() const { return Pair(56); }
  DocBinarySpan PlcfHdrtxbxTxt() const { return Pair(58); }
  DocBinarySpan PlfLst() const { return Pair(73); }
  DocBinarySpan PlfLfo() const { return Pair(74); }
  DocBinarySpan PlcfTxbxBkd() const { return Pair(75); }
  DocBinarySpan PlcfTxbxHdrBkd() const { return Pair(76); }

 private:
  static constexpr int kPairsKept = 77;
  DocBinarySpan Pair(int index) const { return pairs_[static_cast<std::size_t>(index)]; }

  std::uint16_t w_ident_ = 0;
  std::uint16_t n_fib_ = 0;
  std::uint16_t flags_ = 0;
  std::string table_stream_name_;
  std::uint32_t fc_min_ = 0;
  std::uint32_t fc_mac_ = 0;
  std::int32_t ccp_text_ = 0;
  std::int32_t ccp_ftn_ = 0;
  std::int32_t ccp_hdd_ = 0;
  std::int32_t ccp_atn_ = 0;
  std::int32_t ccp_edn_ = 0;
  std::int32_t ccp_txbx_ = 0;
  std::int32_t ccp_hdr_txbx_ = 0;
  std::uint16_t cb_rg_fc_lcb_ = 0;
  std::array<DocBinarySpan, kPairsKept> pairs_{};
};

}  // namespace orv::viewer
