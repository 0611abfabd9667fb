/*
 * Turns the first 1536 bytes of the WordDocument stream into the fixed values the rest of the
 * reader starts from. The constructor reads the bytes once, then rejects formats it cannot handle,
 * then copies out flags, story lengths and structure spans. The rejections come first because the
 * later offsets hold only for the Word 97 layout. Afterwards the accessors answer from members and
 * do not touch the stream.
 */
#include "viewer/doc/doc_binary_file_information_block.h"

#include <cstdio>
#include <vector>

#include "base/errors.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/doc/doc_binary_bytes.h"

namespace orv::viewer {
namespace {

using doc_bytes::I32;
using doc_bytes::U16;
using doc_bytes::U32;

std::string Hex4(std::uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

}  // namespace

DocBinarySpan DocBinaryFileInformationBlock::FcLcb(std::span<const std::uint8_t> header, int cb_rg_fc_lcb,
                                                   int index) {
  // The pairs start at byte 154, right behind their 16-bit count at 152, so index 1 is read from
  // bytes 162 to 169. In a 1536-byte header index 171 is the last that fits, since it ends at byte
  // 1530.
  if (index < 0 || index >= cb_rg_fc_lcb) return {};
  const std::size_t at = 154 + 8 * static_cast<std::size_t>(index);
  if (at + 8 > header.size()) return {};
  return {U32(header.data() + at), U32(header.data() + at + 4)};
}

DocBinarySpan DocBinaryFileInformationBlock::FieldTable(int index) const {
  switch (index) {
    case 16: case 17: case 18: case 48: case 57: case 59:
      return index < kPairsKept ? Pair(index) : DocBinarySpan{};
    default:
      return {};
  }
}

DocBinaryFileInformationBlock::DocBinaryFileInformationBlock(ISeekableReadStream& word_document) {
  // Zero filling makes fields behind the end of a short stream read as zero, so pairs there come
  // out as (0, 0).
  std::vector<std::uint8_t> header(kHeaderBytes, 0);
  const std::size_t got = DocReadFully(word_document, 0, header.data(), header.size());
  const std::uint8_t* h = header.data();
  w_ident_ = got >= 4 ? U16(h) : 0;
  n_fib_ = U16(h + 2);

  // Old identifiers are tested before the length, so a short file of an old format still gets the
  // message for its format.
  if (w_ident_ == 0xA5DC || w_ident_ == 0xA697 || w_ident_ == 0xA698 || w_ident_ == 0xA699) {
    throw base::NotSupportedError("Word 6.0 / Word 95 documents are not supported yet (wIdent 0x" + Hex4(w_ident_) +
                                  ", nFib " + std::to_string(n_fib_) + "); only Word 97 and later.");
  }
  if (w_ident_ == 0xA59B || w_ident_ == 0xA59C) {
    throw base::NotSupportedError("Word for Windows 1.x documents are not supported.");
  }
  if (w_ident_ == 0xA5DB) throw base::NotSupportedError("Word for Windows 2.0 documents are not supported.");
  // 426 bytes reach exactly to the end of pair 33, the Clx: 154 + 8 * 33 + 8.
  if (got < 426 || w_ident_ != 0xA5EC) {
    throw base::InvalidDataError("Not a Word 97+ binary document: the WordDocument stream starts with 0x" +
                                 Hex4(w_ident_) + ", not the FIB identifier 0xA5EC.");
  }
  if (n_fib_ < 193) throw base::NotSupportedError("Word 6/95 documents are not supported (only Word 97 and later).");

  // Must be set before FEncrypted() and FWhichTblStm() are called, as both test bits of it.
  flags_ = U16(h + 10);
  fc_min_ = U32(h + 24);
  fc_mac_ = U32(h + 28);
  // Set for obfuscated files too: either way the text cannot be read.
  if (FEncrypted()) {
    throw WordDocumentEncryptedException("Encrypted (password-protected) Word documents are not supported.");
  }
  table_stream_name_ = FWhichTblStm() ? "1Table" : "0Table";
  ccp_text_ = I32(h + 76);
  ccp_ftn_ = I32(h + 80);
  ccp_hdd_ = I32(h + 84);
  ccp_atn_ = I32(h + 92);
  ccp_edn_ = I32(h + 96);
  // A negative text box count is taken as an empty story, while a negative count in the five
  // stories checked below refuses the file.
  ccp_txbx_ = std::max(0, I32(h + 100));
  ccp_hdr_txbx_ = std::max(0, I32(h + 104));
  if (ccp_text_ < 0 || ccp_ftn_ < 0 || ccp_hdd_ < 0 || ccp_atn_ < 0 || ccp_edn_ < 0) {
    throw base::InvalidDataError("Damaged Word document: the FIB gives a negative character count.");
  }
  cb_rg_fc_lcb_ = U16(h + 152);
  for (int i = 0; i < kPairsKept; ++i) pairs_[static_cast<std::size_t>(i)] = FcLcb(header, cb_rg_fc_lcb_, i);
}

}  // namespace orv::viewer
