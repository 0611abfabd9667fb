#pragma once
// Records of the document viewer operations.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema/record.h"

namespace orv::schema {

// One heading of a document's outline.
struct RoveDizIzurHeading {
  std::int32_t BlockIndex = 0;
  std::int32_t Level = 0;
  std::string Text;
  ORV_RECORD(RoveDizIzurHeading, BlockIndex, Level, Text)
};

// Where a bookmark points; no value when the bookmark does not exist.
struct RoveDizIzurBookmarkResult {
  std::optional<std::int32_t> BlockIndex;
  ORV_RECORD(RoveDizIzurBookmarkResult, BlockIndex)
};

// Arguments of "roveDizIzurOpen": the document to open and an id a later cancel-open can name.
struct RoveDizIzurOpenArgs {
  std::optional<std::string> Path = std::string();
  std::optional<std::string> OpenId;
  ORV_RECORD(RoveDizIzurOpenArgs, Path, OpenId)
};

// Arguments of "roveDizIzurCancelOpen": the OpenId given to the open to cancel.
struct RoveDizIzurCancelOpenArgs {
  std::optional<std::string> OpenId = std::string();
  ORV_RECORD(RoveDizIzurCancelOpenArgs, OpenId)
};

// Arguments of the operations that take only an open document.
struct RoveDizIzurDocumentArgs {
  std::optional<std::string> DocumentId = std::string();
  ORV_RECORD(RoveDizIzurDocumentArgs, DocumentId)
};

// Arguments of the lists of an open document (weights, headings, sections, note blocks): the entry to answer
// from; an answer holds as many entries from there as fit one frame.
struct RoveDizIzurRangeArgs {
  std::optional<std::string> DocumentId = std::string();
  std::int32_t First = 0;
  ORV_RECORD(RoveDizIzurRangeArgs, DocumentId, First)
};

// Arguments of rendering a window of blocks (or of notes).
struct RoveDizIzurBlocksArgs {
  std::optional<std::string> DocumentId = std::string();
  std::int32_t First = 0;
  std::int32_t Count = 0;
  ORV_RECORD(RoveDizIzurBlocksArgs, DocumentId, First, Count)
};

struct RoveDizIzurBookmarkArgs {
  std::optional<std::string> DocumentId = std::string();
  std::optional<std::string> Name = std::string();
  ORV_RECORD(RoveDizIzurBookmarkArgs, DocumentId, Name)
};

// The picture's id is taken from the rendered block HTML.
struct RoveDizIzurPictureArgs {
  std::optional<std::string> DocumentId = std::string();
  std::optional<std::string> PictureId = std::string();
  ORV_RECORD(RoveDizIzurPictureArgs, DocumentId, PictureId)
};

// Scanning further ahead in a document whose block index is not complete.
struct RoveDizIzurScanArgs {
  std::optional<std::string> DocumentId = std::string();
  std::int32_t Blocks = 0;
  ORV_RECORD(RoveDizIzurScanArgs, DocumentId, Blocks)
};

// One batch of a search in an open document.
struct RoveDizIzurSearchArgs {
  std::optional<std::string> DocumentId = std::string();
  std::optional<std::string> Query = std::string();
  bool MatchCase = false;
  std::int32_t FromBlock = 0;
  std::int32_t MaxBlocks = 0;
  ORV_RECORD(RoveDizIzurSearchArgs, DocumentId, Query, MatchCase, FromBlock, MaxBlocks)
};

// What a front end needs to lay out an opened document. Title: only text and web-archive documents have one.
struct RoveDizIzurSummary {
  std::optional<std::string> DocumentId = std::string();
  std::int32_t BlockCount = 0;
  std::int32_t KnownBlockCount = 0;
  bool IsIndexComplete = false;
  bool IsRightToLeft = false;
  std::optional<std::string> Stylesheet = std::string();
  std::int32_t HeadingCount = 0;
  std::int32_t FootnoteCount = 0;
  std::int32_t EndnoteCount = 0;
  std::optional<std::string> Title;
  // The index ended at the limit of blocks one document may have: what follows, if anything, is not shown.
  bool ReachedBlockLimit = false;
  ORV_RECORD(RoveDizIzurSummary, DocumentId, BlockCount, KnownBlockCount, IsIndexComplete, IsRightToLeft, Stylesheet,
             HeadingCount, FootnoteCount, EndnoteCount, Title, ReachedBlockLimit)
};

// One rendered footnote or endnote ("footnote" or "endnote").
struct RoveDizIzurNote {
  std::optional<std::string> Kind = std::string();
  std::int32_t Number = 0;
  std::optional<std::string> Label = std::string();
  std::optional<std::string> Html = std::string();
  ORV_RECORD(RoveDizIzurNote, Kind, Number, Label, Html)
};

// One rendered block: "paragraph", "table", "contentControl", "tableRow" or "other".
struct RoveDizIzurBlock {
  std::int32_t Index = 0;
  std::optional<std::string> Kind = std::string();
  std::optional<std::string> Html = std::string();
  std::optional<std::vector<RoveDizIzurNote>> Notes = std::vector<RoveDizIzurNote>();
  bool Provisional = false;
  ORV_RECORD(RoveDizIzurBlock, Index, Kind, Html, Notes, Provisional)
};

struct RoveDizIzurSection {
  std::int32_t FirstBlockIndex = 0;
  std::int32_t TextWidthTwips = 0;
  ORV_RECORD(RoveDizIzurSection, FirstBlockIndex, TextWidthTwips)
};

struct RoveDizIzurPicture {
  std::optional<std::string> ContentType = std::string();
  std::optional<schema::Bytes> Bytes = schema::Bytes();
  ORV_RECORD(RoveDizIzurPicture, ContentType, Bytes)
};

// The state after a scan-ahead.
struct RoveDizIzurScanResult {
  std::int32_t KnownBlockCount = 0;
  bool IsIndexComplete = false;
  std::int32_t FootnoteCount = 0;
  std::int32_t EndnoteCount = 0;
  bool ReachedBlockLimit = false;  // as the summary's
  ORV_RECORD(RoveDizIzurScanResult, KnownBlockCount, IsIndexComplete, FootnoteCount, EndnoteCount, ReachedBlockLimit)
};

// One search batch: the blocks with hits and their hit counts (equal lengths), and where the next batch starts.
struct RoveDizIzurSearchResult {
  std::optional<std::vector<std::int32_t>> HitBlocks = std::vector<std::int32_t>();
  std::optional<std::vector<std::int32_t>> HitCounts = std::vector<std::int32_t>();
  std::int32_t NextBlock = 0;
  bool ReachedEnd = false;
  ORV_RECORD(RoveDizIzurSearchResult, HitBlocks, HitCounts, NextBlock, ReachedEnd)
};

}  // namespace orv::schema
