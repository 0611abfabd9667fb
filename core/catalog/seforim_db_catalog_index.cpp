// Storage side of the catalog index: the folder and its stamp, the build, and the reader that
// searches use (committed index, or near-real-time readers of a running build).
#include "core/catalog/seforim_db_catalog_index.h"

#include <Lucene.h>  // first: the core typedefs the other headers assume
#include <LuceneObject.h>
#include <Document.h>
#include <FSDirectory.h>
#include <Field.h>
#include <FieldCache.h>
#include <IndexReader.h>
#include <IndexSearcher.h>
#include <IndexWriter.h>
#include <LuceneException.h>
#include <NumericField.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "base/cancel.h"
#include "core/catalog/catalog_index_state.h"
#include "core/catalog/catalog_wide_text.h"
#include "core/catalog/in_memory_catalog_index_feed.h"
#include "core/catalog/seforim_db_catalog_analyzer.h"
#include "core/catalog/seforim_db_catalog_documents.h"
#include "core/catalog/seforim_db_catalog_index_feed.h"

namespace orv::catalog {
using Lucene::String;  // named by the library's class macro
namespace fs = std::filesystem;
namespace f = catalog_fields;
using Lucene::newLucene;

namespace {

// Single-valued numeric keys read per segment through the field cache: a precision step this large
// writes only the full-precision term.
constexpr int32_t kSortKeyPrecisionStep = 64;

// Analyzed text without norms, term frequencies or positions: a term only tells which documents
// hold it. Phrase queries and scoring by frequency or field length therefore have nothing to work
// with on these fields.
void AddText(const Lucene::DocumentPtr& doc, const wchar_t* name, const std::u16string& value, bool stored) {
  auto field = newLucene<Lucene::Field>(name, ToWide(value), stored ? Lucene::Field::STORE_YES : Lucene::Field::STORE_NO,
                                        Lucene::Field::INDEX_ANALYZED_NO_NORMS);
  field->setOmitTermFreqAndPositions(true);
  doc->add(field);
}

// Stored as decimal text and not indexed, so the value can be read back from a hit but not
// searched or sorted on; AddSortKey writes the counterpart for that.
void AddStoredNumber(const Lucene::DocumentPtr& doc, const wchar_t* name, std::int64_t value) {
  doc->add(newLucene<Lucene::Field>(name, std::to_wstring(value), Lucene::Field::STORE_YES, Lucene::Field::INDEX_NO));
}

// Indexed but not stored. Every key is encoded as a long, even one that comes from a 32-bit value,
// so the field cache has to read these fields as longs.
void AddSortKey(const Lucene::DocumentPtr& doc, const wchar_t* name, std::int64_t value) {
  auto field = newLucene<Lucene::NumericField>(name, kSortKeyPrecisionStep, Lucene::Field::STORE_NO, true);
  field->setLongValue(value);
  doc->add(field);
}

// The whole value becomes one term, untouched by the analyzer, so a query must supply exactly the
// same string.
void AddKeyword(const Lucene::DocumentPtr& doc, const wchar_t* name, const std::wstring& value, bool stored) {
  auto field = newLucene<Lucene::Field>(name, value, stored ? Lucene::Field::STORE_YES : Lucene::Field::STORE_NO,
                                        Lucene::Field::INDEX_NOT_ANALYZED_NO_NORMS);
  field->setOmitTermFreqAndPositions(true);
  doc->add(field);
}

Lucene::DocumentPtr ToLuceneDocument(const CatalogDocument& d) {
  auto doc = newLucene<Lucene::Document>();
  AddText(doc, f::kFullTocPath, d.FullTocPath, true);
  AddStoredNumber(doc, f::kBookId, d.BookId);
  AddStoredNumber(doc, f::kLineIndex, d.LineIndex);
  // The level is written twice. This field holds an int that is stored and indexed with its own
  // precision step, while kLevelSortKey below holds a long, and the terms of one do not match the
  // other.
  auto level = newLucene<Lucene::NumericField>(f::kLevel, f::kLevelPrecisionStep, Lucene::Field::STORE_YES, true);
  level->setIntValue(d.Level);
  doc->add(level);
  AddStoredNumber(doc, f::kTreeOrder, d.TreeOrder);
  AddStoredNumber(doc, f::kTitleLength, d.TitleLength);
  AddSortKey(doc, f::kLevelSortKey, d.Level);
  AddSortKey(doc, f::kTreeOrderSortKey, d.TreeOrder);
  AddSortKey(doc, f::kTocStructureId, d.TocStructureId);
  // The skeleton field collects several values per document: the path, then the catalog path and
  // the authors if present. A term found there does not tell which of them it came from.
  AddText(doc, f::kVariantSkeleton, d.FullTocPath, false);
  if (!d.CatalogPath.empty()) {
    AddText(doc, f::kCatalogPath, d.CatalogPath, true);
    AddText(doc, f::kVariantSkeleton, d.CatalogPath, false);
  }
  if (d.Authors) {
    AddText(doc, f::kAuthors, *d.Authors, true);
    AddText(doc, f::kVariantSkeleton, *d.Authors, false);
  }
  // One term per category on the chain, so a single term query for a category also finds the
  // entries of books in its subcategories.
  for (std::int32_t id : d.CategoryAncestors) AddKeyword(doc, f::kCategoryAncestor, std::to_wstring(id), true);
  // Only book documents carry these fields. BuildInPlace passes the title as the path at level 0,
  // so FullTocPath is the bare title here. For other documents the field cache reports 0 for the
  // numeric ones.
  if (d.Level == 0) {
    AddText(doc, f::kBookTitleWords, d.FullTocPath, false);
    AddKeyword(doc, f::kBookTitleJoined, ToWide(d.BookTitleJoined), false);
    AddSortKey(doc, f::kBookTitleDistinctWords, d.BookTitleDistinctWords);
    AddSortKey(doc, f::kBookIdValue, d.BookId);
  }
  return doc;
}

// One sink serves all passes of a build, so its count covers books, contents entries and verses
// together. A document is counted only after addDocument returns.
class WriterSink : public CatalogDocumentSink {
 public:
  explicit WriterSink(Lucene::IndexWriterPtr writer) : writer_(std::move(writer)) {}
  void Add(const CatalogDocument& document) override {
    writer_->addDocument(ToLuceneDocument(document));
    ++count_;
  }
  int Count() const { return count_; }

 private:
  Lucene::IndexWriterPtr writer_;
  int count_ = 0;
};

std::string Describe(const Lucene::LuceneException& e) { return Utf8FromWide(e.getError()); }

// The field cache is shared by the whole process and holds its arrays per segment reader, so the
// segments are purged as well as the top reader. Failures are swallowed because this also runs
// during Dispose, which the destructor calls.
void PurgeFieldCache(const Lucene::IndexReaderPtr& reader) {
  try {
    auto cache = Lucene::FieldCache::DEFAULT();
    for (const auto& sub : reader->getSequentialSubReaders()) cache->purge(sub);
    cache->purge(reader);
  } catch (...) {
  }
}

void CloseQuietly(const Lucene::IndexReaderPtr& reader) {
  try {
    reader->close();
  } catch (...) {
  }
}

// The caller holds the lock, so TryAcquireSearcher sees the directory, reader and searcher change
// together. The old reader is closed only if it differs from the new one; otherwise the reader
// just installed would be closed.
void SwapReaderLocked(CatalogIndexState& s, const Lucene::DirectoryPtr& directory,
                      const Lucene::IndexReaderPtr& new_reader) {
  Lucene::IndexReaderPtr old = s.reader;
  s.directory = directory;
  s.reader = new_reader;
  s.searcher = newLucene<Lucene::IndexSearcher>(new_reader);
  // A search that still holds the old reader keeps it open through its reference.
  if (old && old != new_reader) CloseQuietly(old);
}

// Shows searches what the running build has added so far, committed or not. Without a writer it
// does nothing, so a reader opened from the committed index is left alone.
void RefreshNrtLocked(CatalogIndexState& s) {
  if (!s.writer) return;
  try {
    if (s.reader) {
      bool current = false;
      try {
        // If the check itself throws, current stays false and a fresh reader is requested.
        current = s.reader->isCurrent();
      } catch (...) {
      }
      if (current) return;
    }
    // getReader flushes the buffered documents and runs before the swap, so when it throws the
    // state has not been touched and searches go on with the reader they had.
    SwapReaderLocked(s, s.directory, s.writer->getReader());
  } catch (...) {
    // The current reader stays.
  }
}

// Opens the last commit read-only. False means there is nothing to open or opening failed; only
// failures that IsDamageFailure recognizes leave a text in open_damage, which ThrowIfOpenDamaged
// later raises. A successful open clears it.
bool OpenCommittedLocked(CatalogIndexState& s) {
  std::error_code ec;
  if (!fs::is_directory(s.folder, ec)) return false;
  Lucene::DirectoryPtr temporary;
  try {
    Lucene::DirectoryPtr directory = s.directory;
    if (!directory) directory = temporary = Lucene::FSDirectory::open(ToWideFromUtf8(s.folder));
    if (Lucene::IndexReader::indexExists(directory)) {
      SwapReaderLocked(s, directory, Lucene::IndexReader::open(directory, true));
      s.open_damage.reset();
      return true;
    }
  } catch (const Lucene::LuceneException& e) {
    if (IsDamageFailure(e)) s.open_damage = Describe(e);
  } catch (...) {
  }
  // Only a directory opened in this call is closed again. One that was already in the state may be
  // in use and stays open.
  if (temporary) {
    try {
      temporary->close();
    } catch (...) {
    }
  }
  return false;
}

// Takes the folder's writer guard (caller holds the index lock); throws when another writer has it.
void AcquireWriterGuardLocked(CatalogIndexState& s) {
  // Holding the guard already counts as success. A second open and flock would fail even in the
  // same process, because the lock belongs to the open file description.
  if (s.writer_guard_fd >= 0) return;
  // O_CLOEXEC matters here: a descriptor inherited by a started program would keep the flock alive
  // after this process closes its own.
  const int fd = ::open(s.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("catalog: cannot open the index folder " + s.folder);
  // LOCK_NB makes this fail at once instead of waiting for the other build to finish.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    throw CatalogIndexLockedException(s.folder);
  }
  s.writer_guard_fd = fd;
}

void ReleaseWriterGuardLocked(CatalogIndexState& s) {
  if (s.writer_guard_fd < 0) return;
  ::close(s.writer_guard_fd);  // closing the only descriptor releases the flock
  s.writer_guard_fd = -1;
}

// Writes a temporary file in the same folder and renames it over the target, so ReadVer finds
// either the previous state or the complete stamp, not half of one.
void WriteStamp(const fs::path& folder, const std::string& stamp) {
  const fs::path target = folder / SeforimDbCatalogIndex::kStampFileName;
  const fs::path temporary = folder / (std::string(SeforimDbCatalogIndex::kStampFileName) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << stamp;
    out.flush();
    // Checked after the flush, so a full disk shows up here and the rename is not reached. The
    // enclosing block closes the file before it is renamed.
    if (!out) throw std::runtime_error("catalog: could not write the index stamp " + target.string());
  }
  fs::rename(temporary, target);
}

}  // namespace

// Takes over a reference that the caller has already added with incRef. The destructor gives it
// back, so a lease must not be built from a reader without that step.
CatalogReaderLease::CatalogReaderLease(Lucene::IndexReaderPtr reader, Lucene::IndexSearcherPtr searcher)
    : reader_(std::move(reader)), searcher_(std::move(searcher)) {}

CatalogReaderLease::CatalogReaderLease(CatalogReaderLease&& other) noexcept
    : reader_(std::move(other.reader_)), searcher_(std::move(other.searcher_)) {}

CatalogReaderLease& CatalogReaderLease::operator=(CatalogReaderLease&& other) noexcept {
  if (this != &other) {
    // The local takes the old reference and returns it at the end of this block, after the new
    // pointers are in place.
    CatalogReaderLease released(std::move(*this));
    reader_ = std::move(other.reader_);
    searcher_ = std::move(other.searcher_);
  }
  return *this;
}

// For a reader that has been swapped out in the meantime, this may be the last reference, and
// giving it back is then what really closes it.
CatalogReaderLease::~CatalogReaderLease() {
  if (!reader_) return;
  try {
    reader_->decRef();
  } catch (...) {
  }
}

// The reference is added under the same lock that guards swaps, so the reader cannot be closed
// between reading the pointer and incRef. The search itself then runs without the lock. An empty
// lease means no index is open.
CatalogReaderLease TryAcquireSearcher(CatalogIndexState& s) {
  std::lock_guard lock(s.lock);
  if (!s.searcher || !s.reader) return {};
  try {
    s.reader->incRef();
  } catch (...) {
    return {};  // already closed
  }
  return CatalogReaderLease(s.reader, s.searcher);
}

// db_path is passed on as a copy, not moved: the same argument list also hands it to Factory, and
// the order in which arguments are evaluated is not fixed.
SeforimDbCatalogIndex::SeforimDbCatalogIndex(std::string index_folder, std::string db_path)
    : SeforimDbCatalogIndex(std::move(index_folder), db_path, SeforimDbCatalogIndexFeed::Factory(db_path)) {}

SeforimDbCatalogIndex::SeforimDbCatalogIndex(std::string index_folder, std::string db_path,
                                             CatalogIndexFeedFactory feed_factory)
    : state_(std::make_unique<CatalogIndexState>()) {
  state_->folder = std::move(index_folder);
  state_->db_path = std::move(db_path);
  // Only stored here; BuildInPlace calls it at the start of each build to get a new feed.
  state_->feed_factory = std::move(feed_factory);
  RaiseClauseLimit();
}

SeforimDbCatalogIndex::~SeforimDbCatalogIndex() { Dispose(); }

const std::string& SeforimDbCatalogIndex::IndexFolder() const { return state_->folder; }

// Only the first line counts. A missing file, a blank line or a read failure all give nullopt,
// which a caller cannot tell apart from an index whose build has not finished.
std::optional<std::string> SeforimDbCatalogIndex::ReadVer() const {
  try {
    const fs::path path = fs::path(state_->folder) / kStampFileName;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The byte order mark has to go before trimming, since it is not whitespace. A first line of
    // mark, "v5" and a carriage return comes back as "v5".
    if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    std::size_t b = 0, e = line.size();
    while (b < e && is_space(line[b])) ++b;
    while (e > b && is_space(line[e - 1])) --e;
    if (b == e) return std::nullopt;
    return line.substr(b, e - b);
  } catch (...) {
    return std::nullopt;
  }
}

// The stamp is removed first and written only after the documents are committed. If a build fails
// or is cancelled in between, closing the writer may still commit part of the index, and the
// absent stamp is what marks it as incomplete.
int SeforimDbCatalogIndex::BuildAndSwitch(const std::string& expected_stamp, const ProgressCallback& progress,
                                          const std::stop_token& cancel) {
  const fs::path folder(state_->folder);
  fs::create_directories(folder);
  std::error_code ignored;
  fs::remove(folder / kStampFileName, ignored);
  for (const char* legacy : {"a", "b"}) {
    if (fs::exists(folder / legacy, ignored)) fs::remove_all(folder / legacy, ignored);
  }
  // The writer is taken out under the lock and closed outside it: its close waits for merges and
  // commits, which must not hold up searches.
  auto close_writer = [this] {
    Lucene::IndexWriterPtr writer;
    {
      std::lock_guard lock(state_->lock);
      // Once the writer is out of the state, RefreshNrtLocked does nothing, so no search thread
      // asks a closing writer for a reader.
      writer.swap(state_->writer);
    }
    if (writer) {
      try {
        writer->close();
      } catch (...) {
        // The guard is released on failure too; otherwise this object would keep the folder locked
        // against other builds until Dispose.
        std::lock_guard lock(state_->lock);
        ReleaseWriterGuardLocked(*state_);
        throw;
      }
    }
    std::lock_guard lock(state_->lock);
    ReleaseWriterGuardLocked(*state_);
  };
  int count = 0;
  try {
    count = BuildInPlace(progress, cancel);
    WriteStamp(folder, expected_stamp);
    {
      std::lock_guard lock(state_->lock);
      // Last chance to pick up the verses and the merged segment: after close_writer there is no
      // writer to get a reader from, and TryOpenActive keeps whatever searcher is set.
      RefreshNrtLocked(*state_);
    }
  } catch (...) {
    try {
      // A second failure while closing is dropped so that the caller gets the error that stopped
      // the build.
      close_writer();
    } catch (...) {
    }
    throw;
  }
  try {
    close_writer();
  } catch (const Lucene::LuceneException& e) {
    throw std::runtime_error("catalog: closing the index writer failed: " + Describe(e));
  }
  return count;
}

int SeforimDbCatalogIndex::BuildInPlace(const ProgressCallback& progress, const std::stop_token& cancel) {
  CatalogIndexState& s = *state_;
  std::unique_ptr<CatalogIndexFeed> feed = s.feed_factory();

  // All tables are loaded before the writer exists. If the library cannot be read, the build ends
  // here with the old index files and the open reader still in place.
  const std::vector<CatalogCategory> categories = feed->LoadCategories();
  const std::vector<CatalogBook> books = feed->LoadBooks();
  const auto first_lines = feed->LoadFirstLines();
  const auto ranks = feed->LoadTreeOrder();
  const auto alt_structures = feed->LoadAltStructures();
  const auto catalog_paths = SeforimDbCatalogDocuments::ComputeCatalogPaths(categories, books);
  const auto chains = SeforimDbCatalogDocuments::ComputeCategoryAncestors(categories, books);

  try {
    fs::create_directories(s.folder);
    Lucene::DirectoryPtr directory;
    {
      std::lock_guard lock(s.lock);
      if (!s.directory) s.directory = Lucene::FSDirectory::open(ToWideFromUtf8(s.folder));
      directory = s.directory;
      // The folder guard comes before the IndexWriter, because creating the writer starts a new
      // index over the existing one.
      if (!s.writer) AcquireWriterGuardLocked(s);
    }
    auto analyzer = MakeLuceneCatalogAnalyzer(std::make_shared<SeforimDbCatalogAnalyzer>());
    Lucene::IndexWriterPtr writer;
    try {
      // The argument true creates a new index instead of appending. The unlimited field length
      // keeps Lucene from cutting off long values.
      writer = newLucene<Lucene::IndexWriter>(directory, analyzer, true, Lucene::IndexWriter::MaxFieldLengthUNLIMITED);
    } catch (...) {
      {
        std::lock_guard lock(s.lock);
        if (!s.writer) ReleaseWriterGuardLocked(s);
      }
      try {
        throw;
      } catch (const Lucene::LuceneException& e) {
        // Lucene's own write lock can be held as well; it is reported with the same exception as
        // the folder guard, so callers handle one case.
        if (e.getType() == Lucene::LuceneException::LockObtainFailed) throw CatalogIndexLockedException(s.folder);
        throw;
      }
    }
    writer->setRAMBufferSizeMB(128);
    {
      std::lock_guard lock(s.lock);
      // Clearing the reader first makes the refresh below take one from the new writer without a
      // currency check. From here on new searches see the growing index, while leases on the old
      // reader keep it open.
      if (s.reader) CloseQuietly(s.reader);
      s.reader.reset();
      s.searcher.reset();
      s.writer = writer;
      RefreshNrtLocked(s);
    }

    const int total = static_cast<int>(books.size());
    auto report = [&](int done) {
      // The callback runs before the lock is taken, so it may itself search or query this index
      // without blocking on it.
      if (progress) progress(done, total);
      std::lock_guard lock(s.lock);
      RefreshNrtLocked(s);
    };

    std::unordered_map<std::int32_t, const CatalogBook*> books_by_id;
    books_by_id.reserve(books.size());
    // The map points into books, which is const and outlives every pass below.
    for (const auto& b : books) books_by_id[b.Id] = &b;
    // One key source for all passes: each book's ordinals run on from its book document (0)
    // through its own contents and alternative structures to its verses. Changing the order of the
    // passes changes the stored tree order.
    CatalogTreeOrderKeys keys(ranks, books.size());
    static const std::u16string kEmptyPath;
    static const std::vector<std::int32_t> kEmptyChain;
    auto path_of = [&](std::int32_t id) -> const std::u16string& {
      auto it = catalog_paths.find(id);
      return it == catalog_paths.end() ? kEmptyPath : it->second;
    };
    auto chain_of = [&](std::int32_t id) -> const std::vector<std::int32_t>& {
      auto it = chains.find(id);
      return it == chains.end() ? kEmptyChain : it->second;
    };

    WriterSink sink(writer);
    // Book documents go in before everything else, so the first refresh during a build can already
    // show every title. A book without a first line gets line index -1.
    for (const auto& book : books) {
      base::ThrowIfCancelled(cancel);
      auto first = first_lines.find(book.Id);
      sink.Add(SeforimDbCatalogDocuments::MakeDoc(path_of(book.Id), book.Authors, book.Id,
                                                  first == first_lines.end() ? -1 : first->second.LineIndex,
                                                  book.Title, static_cast<std::int32_t>(book.Title.size()), 0,
                                                  keys.Next(book.Id), 0, chain_of(book.Id)));
    }

    int handled = 0;
    feed->StreamTocRowsByBook([&](TocGroup& group) {
      base::ThrowIfCancelled(cancel);
      auto book = books_by_id.find(group.BookId);
      if (book == books_by_id.end()) return true;
      SeforimDbCatalogDocuments::IndexTocTree(sink, group.Rows, *book->second, keys, path_of(group.BookId),
                                              chain_of(group.BookId), 0);
      // Only groups with a known book are counted, so books without contents rows leave handled
      // below total; the report after the commit closes the gap.
      if (++handled % kProgressEveryBooks == 0) report(handled);
      return true;
    });

    // An alternative structure reaches its book by two lookups, and a group that misses either is
    // skipped. The structure id goes into the documents, where 0 stands for the book's own
    // contents.
    feed->StreamAltTocRowsByStructure([&](TocGroup& group) {
      base::ThrowIfCancelled(cancel);
      auto structure = alt_structures.find(group.StructureId);
      if (structure == alt_structures.end()) return true;
      auto book = books_by_id.find(structure->second.BookId);
      if (book == books_by_id.end()) return true;
      SeforimDbCatalogDocuments::IndexTocTree(sink, group.Rows, *book->second, keys, path_of(book->first),
                                              chain_of(book->first), group.StructureId);
      return true;
    });

    writer->commit();
    // Progress reaches the total here, although verses and the final merge are still to come. Only
    // the return of the build means it is done.
    report(total);

    SeforimDbCatalogDocuments::IndexTanachVerses(sink, *feed, books, keys, catalog_paths, chains, cancel);
    // One segment: every search term then costs one dictionary seek instead of one per segment.
    writer->optimize();
    // Commits the merged segment; OpenCommittedLocked reads nothing but commits.
    writer->commit();
    return sink.Count();
  } catch (const Lucene::LuceneException& e) {
    throw std::runtime_error("catalog: index build failed: " + Describe(e));
  }
}

void ThrowIfOpenDamaged(CatalogIndexState& state) {
  std::lock_guard lock(state.lock);
  if (state.open_damage) throw CatalogIndexDamagedException(*state.open_damage);
}

bool SeforimDbCatalogIndex::TryOpenActive() {
  std::lock_guard lock(state_->lock);
  if (state_->searcher) return true;
  return OpenCommittedLocked(*state_);
}

std::string SeforimDbCatalogIndex::DescribeResidentState() {
  std::lock_guard lock(state_->lock);
  return std::string("reader=") + (state_->reader ? "open" : "closed") + " writer=" +
         (state_->writer ? "open" : "none");
}

// Refuses while a writer is present, since searches then depend on its readers. The directory
// stays open, so TryOpenActive can reopen the commit through it, and a search holding a lease
// finishes undisturbed.
bool SeforimDbCatalogIndex::ReleaseIdleReader() {
  std::lock_guard lock(state_->lock);
  if (state_->writer || !state_->reader) return false;
  PurgeFieldCache(state_->reader);
  CloseQuietly(state_->reader);
  state_->reader.reset();
  state_->searcher.reset();
  return true;
}

// May run more than once: WarmUp calls it and the destructor calls it again, and every step checks
// what is left. The writer closes before the guard is released, and the directory goes last
// because reader and writer work through it.
void SeforimDbCatalogIndex::Dispose() {
  if (!state_) return;
  std::lock_guard lock(state_->lock);
  if (state_->reader) {
    PurgeFieldCache(state_->reader);
    CloseQuietly(state_->reader);
  }
  state_->reader.reset();
  state_->searcher.reset();
  if (state_->writer) {
    try {
      state_->writer->close();
    } catch (...) {
    }
    state_->writer.reset();
  }
  ReleaseWriterGuardLocked(*state_);
  if (state_->directory) {
    try {
      state_->directory->close();
    } catch (...) {
    }
    state_->directory.reset();
  }
}

void SeforimDbCatalogIndex::WarmUp() {
  static std::once_flag once;
  // Other callers wait until the first run has finished. Failures are swallowed inside, so
  // call_once counts the run as done and does not repeat it.
  std::call_once(once, [] {
    // Build, refresh and search a tiny index in a scratch folder: every lazily created static of the
    // index library that the catalog uses is created here, on one thread.
    char pattern[] = "/tmp/orv-catalog-warmup-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return;
    const std::string folder = made;
    try {
      auto library = std::make_shared<InMemoryCatalogLibrary>();
      library->Categories = {{u"תנך", 1, false, 0}, {u"תורה", 2, true, 1}};
      library->Books = {{u"בראשית", std::u16string(u"משה"), 1, 2}, {u"שולחן ערוך", std::nullopt, 2, 1}};
      library->TreeOrder = {{1, 0}, {2, 1}};
      library->TocRows = {{u"פרק א", 10, 1, 0, false, false, 0}, {u"דף ב.", 20, 2, 0, false, false, 0}};
      library->Lines = {{1, 0, u"(א) בראשית"}, {2, 0, u"שורה"}};
      SeforimDbCatalogIndex index(folder, "", InMemoryCatalogIndexFeed::Factory(library));
      index.BuildAndSwitch("warm-up", nullptr, {});
      index.Search("בראשית פרק א", std::nullopt, {});
      index.Search("בראשת פרק", std::vector<std::int32_t>{1}, {});
      index.SearchTitles("שולחן ער");
      // The build leaves its last reader open, and TryOpenActive would return at once with it.
      // Releasing it first makes the next call really open the committed index.
      index.ReleaseIdleReader();
      index.TryOpenActive();
      index.Dispose();
    } catch (...) {
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
}

}  // namespace orv::catalog
