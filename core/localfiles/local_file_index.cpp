// Storage side of the local files index: the store folder, its format version and writer guard, the documents,
// the reader manager over the writer's near-real-time readers with its per-segment caches, and disposal.
#include "core/localfiles/local_file_index.h"

#include <Lucene.h>  // first: the core typedefs the other headers assume
#include <LuceneObject.h>
#include <Analyzer.h>
#include <Document.h>
#include <FSDirectory.h>
#include <Field.h>
#include <FieldCache.h>
#include <IndexReader.h>
#include <IndexSearcher.h>
#include <IndexWriter.h>
#include <LuceneException.h>
#include <Reader.h>
#include <Term.h>
#include <TermAttribute.h>
#include <TermDocs.h>
#include <TermEnum.h>
#include <SegmentTermEnum.h>
#include <Tokenizer.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "base/env.h"
#include "base/errors.h"
#include "core/catalog/catalog_wide_text.h"
#include "core/library/app_file_locator.h"
#include "core/localfiles/local_file_document.h"
#include "core/localfiles/local_file_index_directory_crawler.h"
#include "core/localfiles/local_file_index_mft_crawler.h"
#include "core/localfiles/local_file_index_state.h"
#include "core/localfiles/local_file_path_text.h"
#include "core/localfiles/torat_emet_names.h"
#include "platform/directory_local_volume.h"

namespace orv::localfiles {
using Lucene::String;  // named by the library's class macro
using Lucene::newLucene;
namespace fs = std::filesystem;
namespace f = local_file_fields;

namespace {

// The word fields (name_words, folder_words, alias_terms) each hold their words in one value, separated by
// U+0001, which no word holds: one field per kind instead of one per word keeps down the library's work per
// field, and gives the same terms. Any other value would be one term, unchanged (no other field is analysed).
constexpr wchar_t kWordSeparator = L'\x01';

// Splits a field's value at kWordSeparator and emits each piece as a term. The first
// incrementToken drains the reader into text_; after that at_ moves past one word per call. Both
// resets clear this state, without which a reused tokenizer would go on with the previous value.
class WordListTokenizer : public Lucene::Tokenizer {
 public:
  explicit WordListTokenizer(const Lucene::ReaderPtr& input) : Lucene::Tokenizer(input) {
    term_ = addAttribute<Lucene::TermAttribute>();
  }
  LUCENE_CLASS(WordListTokenizer);

  bool incrementToken() override {
    if (!read_) {
      wchar_t buffer[256];
      for (;;) {
        const int32_t n = input->read(buffer, 0, 256);
        if (n <= 0) break;
        text_.append(buffer, static_cast<std::size_t>(n));
      }
      read_ = true;
    }
    // at_ ends at size() + 1, hence the <=. For "ab", separator, "cd" (size 5) the first call
    // returns "ab" and leaves at_ at 3, the second returns "cd" and leaves it at 6, and the third
    // returns false.
    while (at_ <= text_.size()) {
      std::size_t end = text_.find(kWordSeparator, at_);
      if (end == std::wstring::npos) end = text_.size();
      const std::size_t start = at_;
      at_ = end + 1;
      // Two separators in a row, or an empty value, give no empty term.
      if (end == start) continue;
      clearAttributes();
      term_->setTermBuffer(text_.substr(start, end - start));
      return true;
    }
    return false;
  }
  void reset() override {
    Lucene::Tokenizer::reset();
    Clear();
  }
  void reset(const Lucene::ReaderPtr& new_input) override {
    Lucene::Tokenizer::reset(new_input);
    Clear();
  }

 private:
  void Clear() {
    text_.clear();
    at_ = 0;
    read_ = false;
  }
  Lucene::TermAttributePtr term_;
  std::wstring text_;
  std::size_t at_ = 0;
  bool read_ = false;
};

class PathAnalyzer : public Lucene::Analyzer {
 public:
  LUCENE_CLASS(PathAnalyzer);
  Lucene::TokenStreamPtr tokenStream(const String&, const Lucene::ReaderPtr& reader) override {
    return newLucene<WordListTokenizer>(reader);
  }
  // Keeps the tokenizer as the analyzer's previous token stream, which the library holds per
  // thread, and points it at the new reader. This saves an allocation for each analysed field.
  Lucene::TokenStreamPtr reusableTokenStream(const String& field, const Lucene::ReaderPtr& reader) override {
    auto tokenizer = boost::dynamic_pointer_cast<WordListTokenizer>(getPreviousTokenStream());
    if (!tokenizer) {
      tokenizer = newLucene<WordListTokenizer>(reader);
      setPreviousTokenStream(tokenizer);
    } else {
      tokenizer->reset(reader);
    }
    return tokenizer;
  }
};

std::wstring Wide(std::string_view utf8) { return catalog::ToWideFromUtf8(utf8); }

// Indexes the whole value as one term, without norms, frequencies or positions. That serves exact,
// prefix and range matches, but not phrase queries or scoring by frequency.
void AddKeyword(const Lucene::DocumentPtr& doc, const wchar_t* name, const std::wstring& value, bool stored) {
  auto field = newLucene<Lucene::Field>(name, value, stored ? Lucene::Field::STORE_YES : Lucene::Field::STORE_NO,
                                        Lucene::Field::INDEX_NOT_ANALYZED_NO_NORMS);
  field->setOmitTermFreqAndPositions(true);
  doc->add(field);
}

template <class Words, class ToText>
void AddWords(const Lucene::DocumentPtr& doc, const wchar_t* name, const Words& words, ToText to_text) {
  // A document without words of this kind gets no such field, and so no term in it.
  if (words.empty()) return;
  std::wstring joined;
  for (const auto& w : words) {
    if (!joined.empty()) joined.push_back(kWordSeparator);
    joined += to_text(w);
  }
  auto field = newLucene<Lucene::Field>(name, joined, Lucene::Field::STORE_NO, Lucene::Field::INDEX_ANALYZED_NO_NORMS);
  field->setOmitTermFreqAndPositions(true);
  doc->add(field);
}

// Comes back with the document but cannot be searched, as it is not indexed.
void AddStored(const Lucene::DocumentPtr& doc, const wchar_t* name, const std::wstring& value) {
  doc->add(newLucene<Lucene::Field>(name, value, Lucene::Field::STORE_YES, Lucene::Field::INDEX_NO));
}

// A number as one decimal term, read back per segment by the field cache's plain long parser (cheaper to write
// than a numeric field's token stream).
void AddValue(const Lucene::DocumentPtr& doc, const wchar_t* name, std::int64_t value) {
  AddKeyword(doc, name, std::to_wstring(value), false);
}

// Two of these terms are also handles for deletion: WriteDocument and ReplaceDocuments find a
// document by kPath, in the file system's spelling, and RebuildDrive finds a volume's documents by
// kVolume. Changing how either value is written would leave old documents behind. The add-in
// fields exist only where there is an add-in name.
Lucene::DocumentPtr ToLucene(const LocalFileDocument& d) {
  auto doc = newLucene<Lucene::Document>();
  AddKeyword(doc, f::kPath, Wide(d.Path), true);
  AddKeyword(doc, f::kPathLower, Wide(d.PathLower), false);
  AddKeyword(doc, f::kVolume, Wide(d.VolumeKey), false);
  AddStored(doc, f::kDate, Wide(d.Date));
  const auto from_utf16 = [](const std::u16string& w) { return catalog::ToWide(w); };
  AddWords(doc, f::kNameWords, d.NameWords, from_utf16);
  AddWords(doc, f::kFolderWords, d.FolderWords, from_utf16);
  AddWords(doc, f::kAliasTerms, d.AliasTerms, [](const std::string& t) { return Wide(t); });
  AddValue(doc, f::kNameShape, d.NameShape);
  AddKeyword(doc, f::kPathSort, Wide(d.PathKey), false);
  AddValue(doc, f::kDateValue, d.DateValue);
  if (!d.AddinName.empty()) {
    AddKeyword(doc, f::kAddinName, Wide(d.AddinName), true);
    AddStored(doc, f::kAddinNameDisplay, Wide(d.AddinNameDisplay));
  }
  return doc;
}

std::string Describe(const Lucene::LuceneException& e) { return catalog::Utf8FromWide(e.getError()); }

bool IsLockFailure(const Lucene::LuceneException& e) { return e.getType() == Lucene::LuceneException::LockObtainFailed; }

// Gives back one reference; the reader itself closes when the last one is gone. Exceptions stop
// here because a destructor and the clean-up paths call this.
void CloseQuietly(const Lucene::IndexReaderPtr& reader) {
  try {
    reader->decRef();
  } catch (...) {
  }
}

// The segment readers of a composite reader, or the reader itself when it has no sub-readers. A
// null reader gives an empty list, and an exception ends the list at what was collected so far.
std::vector<Lucene::IndexReaderPtr> SubReaders(const Lucene::IndexReaderPtr& reader) {
  std::vector<Lucene::IndexReaderPtr> subs;
  if (!reader) return subs;
  try {
    auto segments = reader->getSequentialSubReaders();
    if (segments) {
      for (const auto& s : segments) subs.push_back(s);
    } else {
      subs.push_back(reader);
    }
  } catch (...) {
  }
  return subs;
}

// Reopened readers of one segment are different objects but share this key, so keys and not reader
// pointers tell whether a segment's caches are still in use. The segment's own address stands in
// when it has no key to give.
const Lucene::LuceneObject* CacheKeyOf(const Lucene::IndexReaderPtr& segment) {
  try {
    return segment->getFieldCacheKey().get();
  } catch (...) {
    return segment.get();
  }
}

// Drops the caches of segments no live reader holds any more, and the retired readers nobody holds. The
// caller holds the reader lock.
void PruneLocked(LocalFileIndexState& s) {
  // Collects the keys of segments that the current reader or a still referenced retired reader
  // uses. Whatever is not in this set may be dropped below.
  std::set<const Lucene::LuceneObject*> live;
  for (const auto& sub : SubReaders(s.reader)) live.insert(CacheKeyOf(sub));
  std::vector<Lucene::IndexReaderPtr> still_retired;
  std::vector<Lucene::IndexReaderPtr> released;
  for (auto& r : s.retired) {
    bool open = false;
    try {
      // A reader whose count cannot be read is treated as released.
      open = r->getRefCount() > 0;
    } catch (...) {
    }
    (open ? still_retired : released).push_back(r);
  }
  for (const auto& r : still_retired) {
    for (const auto& sub : SubReaders(r)) live.insert(CacheKeyOf(sub));
  }
  auto cache = Lucene::FieldCache::DEFAULT();
  for (const auto& r : released) {
    for (const auto& sub : SubReaders(r)) {
      // Readers share segments. If the old reader had A and B and the new one has A, B and C,
      // nothing is purged; once a merge has left just D, and no lease holds the old readers, A and
      // B are.
      if (live.count(CacheKeyOf(sub))) continue;
      try {
        cache->purge(sub);
      } catch (...) {
      }
    }
  }
  s.retired = std::move(still_retired);
  // The map key is the segment key with the field name, so one dead segment can take several
  // entries with it. Leases that hold such an entry's shared_ptr keep their data.
  for (auto it = s.term_buffers.begin(); it != s.term_buffers.end();) {
    it = live.count(it->first.first) ? std::next(it) : s.term_buffers.erase(it);
  }
}

// Takes an exclusive flock on the store folder itself. There is no lock file, so DiscardStoreFiles
// can empty the folder without losing the guard, and the kernel frees it when the process ends,
// however it ends. LOCK_NB makes a second writer fail at once instead of waiting.
void AcquireGuard(LocalFileIndexState& s) {
  const int fd = ::open(s.setup.StoreFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw base::IoError("LocalFileIndex: cannot open the index folder " + s.setup.StoreFolder.string());
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    throw LocalFileIndexLockedError("LocalFileIndex: the index folder is in use by another writer: " +
                                    s.setup.StoreFolder.string());
  }
  s.guard_fd = fd;
}

void ReleaseGuard(LocalFileIndexState& s) {
  // guard_fd is negative while no guard is held, which makes a second call harmless.
  if (s.guard_fd < 0) return;
  ::close(s.guard_fd);  // closing the only descriptor releases the flock
  s.guard_fd = -1;
}

// False for a missing, unreadable or different version file, and the constructor then has the
// index created anew. White space around the version is ignored, so a trailing newline does not
// cost a rebuild.
bool VersionIsCurrent(const fs::path& folder) {
  try {
    std::ifstream in(folder / LocalFileIndex::kVersionFileName, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    std::string v = text.str();
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!v.empty() && space(v.back())) v.pop_back();
    std::size_t b = 0;
    while (b < v.size() && space(v[b])) ++b;
    return v.substr(b) == LocalFileIndex::kFormatVersion;
  } catch (...) {
    return false;
  }
}

void WriteVersion(const fs::path& folder) {
  std::ofstream out(folder / LocalFileIndex::kVersionFileName, std::ios::binary | std::ios::trunc);
  out << LocalFileIndex::kFormatVersion;
  // Closed before the test, so that a failure to write out the buffered text is noticed too.
  out.close();
  if (!out) throw base::IoError("LocalFileIndex: cannot write " + (folder / LocalFileIndex::kVersionFileName).string());
}

void RemoveCursorFiles(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // 15 is the 11 characters of "usn_cursor_" plus the 4 of ".bin", so the prefix and the suffix
    // cannot overlap in a shorter name.
    if (name.rfind("usn_cursor_", 0) == 0 && name.size() >= 15 && name.compare(name.size() - 4, 4, ".bin") == 0) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// Every file of the store but the excluded-folders list, which lived here in older versions, and the volumes'
// journal states, which belong to the volume layer.
void DiscardStoreFiles(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "excluded_folders.json" || name.rfind("volume_journal_", 0) == 0) continue;
    // A file that cannot be removed is passed over and the next one tried.
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// Closes in the order of dependence: the reader's reference, the writer, then the directory, into
// which the writer's close still commits. Each pointer is reset even when its close throws, so
// this also clears a half-opened state, and calling it again does nothing.
void CloseLibraryObjects(LocalFileIndexState& s) {
  if (s.reader) CloseQuietly(s.reader);
  s.reader.reset();
  s.searcher.reset();
  if (s.writer) {
    try {
      s.writer->close();
    } catch (...) {
    }
    s.writer.reset();
  }
  if (s.directory) {
    try {
      s.directory->close();
    } catch (...) {
    }
    s.directory.reset();
  }
}

// Opens directory, writer, reader and searcher, or none of them: a failure closes what was already
// open, so that the constructor can call this a second time on an emptied folder. With reusable
// false the writer is told to create, which replaces an index already in the folder.
void OpenLibraryObjects(LocalFileIndexState& s, bool reusable) {
  const fs::path& folder = s.setup.StoreFolder;
  if (!reusable) RemoveCursorFiles(folder);
  try {
    s.directory = Lucene::FSDirectory::open(Wide(folder.string()));
    auto analyzer = newLucene<PathAnalyzer>();
    // Reusable: open the index, or create it when the folder holds none yet.
    s.writer = reusable ? newLucene<Lucene::IndexWriter>(s.directory, analyzer, Lucene::IndexWriter::MaxFieldLengthUNLIMITED)
                        : newLucene<Lucene::IndexWriter>(s.directory, analyzer, true,
                                                         Lucene::IndexWriter::MaxFieldLengthUNLIMITED);
    if (!reusable) {
      s.writer->commit();
      // Written after the empty index is committed. If the process stops before this, a new store
      // has no version file, and the next start creates the index again.
      WriteVersion(folder);
    }
    // A reader taken from the writer also sees documents that are not committed yet.
    s.reader = s.writer->getReader();
    s.searcher = newLucene<Lucene::IndexSearcher>(s.reader);
  } catch (const Lucene::LuceneException& e) {
    CloseLibraryObjects(s);
    // Kept apart from other failures, because the constructor discards the store on those and must
    // not do so to one that is in use.
    if (IsLockFailure(e)) throw LocalFileIndexLockedError("LocalFileIndex: the index is locked: " + Describe(e));
    throw base::IoError("LocalFileIndex: " + Describe(e));
  } catch (...) {
    CloseLibraryObjects(s);
    throw;
  }
}

}  // namespace

// ---- reader manager ----

ReaderLease::ReaderLease(LocalFileIndexState* state, Lucene::IndexReaderPtr reader, Lucene::IndexSearcherPtr searcher)
    : state_(state), reader_(std::move(reader)), searcher_(std::move(searcher)) {}

// Moving leaves other.reader_ empty, and an empty reader_ makes the destructor return at once. So
// the one reference is given back once, by the new owner.
ReaderLease::ReaderLease(ReaderLease&& other) noexcept
    : state_(other.state_), reader_(std::move(other.reader_)), searcher_(std::move(other.searcher_)) {
  other.state_ = nullptr;
}

// Returns the reference taken in AcquireReader, then prunes, since this may have been the last
// lease on a retired reader. state_ is a plain pointer: a lease may outlast Dispose, but it must
// be gone before the LocalFileIndex is destroyed.
ReaderLease::~ReaderLease() {
  if (!reader_) return;
  CloseQuietly(reader_);
  std::lock_guard lock(state_->reader_lock);
  if (!state_->retired.empty()) PruneLocked(*state_);
}

// Puts a new reader in place when the current one is out of date. With wait false it returns at
// once if another thread is refreshing. With wait true it queues behind that thread, so writes the
// caller made before are visible afterwards. Locks are taken in the order refresh_lock,
// reader_lock, as in Dispose; the reverse order could deadlock.
void RefreshReader(LocalFileIndexState& s, bool wait) {
  std::unique_lock refresh(s.refresh_lock, std::defer_lock);
  if (wait) {
    refresh.lock();
  } else if (!refresh.try_lock()) {
    return;
  }
  if (s.disposed) return;
  Lucene::IndexWriterPtr writer;
  Lucene::IndexReaderPtr current;
  {
    // Just the pointers are copied under reader_lock. The getReader below may have to flush the
    // writer, and meanwhile searches can go on leasing the old reader.
    std::lock_guard lock(s.reader_lock);
    writer = s.writer;
    current = s.reader;
  }
  if (!writer) return;
  try {
    if (current && current->isCurrent()) return;
  } catch (...) {
    // A reader that cannot tell is replaced.
  }
  Lucene::IndexReaderPtr next = writer->getReader();
  auto searcher = newLucene<Lucene::IndexSearcher>(next);
  Lucene::IndexReaderPtr old;
  {
    std::lock_guard lock(s.reader_lock);
    old = s.reader;
    s.reader = next;
    s.searcher = searcher;
    // Put on the retired list before its reference is dropped, so that PruneLocked can find its
    // segments and purge their caches when the last lease ends.
    if (old) s.retired.push_back(old);
  }
  if (old) CloseQuietly(old);  // the manager's own reference; searches keep theirs
  std::lock_guard lock(s.reader_lock);
  PruneLocked(s);
}

ReaderLease AcquireReader(LocalFileIndexState& s) {
  if (s.disposed) throw base::ObjectDisposedError("LocalFileIndex: the index is closed");
  // While changes are being applied a refresh would flush the writer in the middle of their batch (slowing it
  // down, the more so the more searches come) and show half of it; the batch refreshes the reader when it ends.
  if (s.busy.load() == 0) {
    try {
      // wait is false, so a search goes on with the reader at hand and does not wait for another
      // thread's refresh.
      RefreshReader(s, false);
    } catch (const Lucene::LuceneException&) {
      // The current reader stays.
    }
  }
  std::lock_guard lock(s.reader_lock);
  if (!s.reader) throw base::ObjectDisposedError("LocalFileIndex: the index is closed");
  // Counted under the same lock that guards the swap. RefreshReader drops the manager's reference
  // after it has replaced s.reader under this lock, so the reader taken here is still open.
  s.reader->incRef();
  return ReaderLease(&s, s.reader, s.searcher);
}

// Returns a segment's terms for one field with their document numbers, built on first use and then
// shared through term_buffers until PruneLocked drops the entry. The walk runs without
// reader_lock, so two threads may build the same entry; the first to store it wins, and the other
// returns that one.
std::shared_ptr<const SegmentTerms> TermsOf(LocalFileIndexState& s, const Lucene::IndexReaderPtr& segment,
                                            const wchar_t* field, bool with_text) {
  Lucene::LuceneObjectPtr key_object;
  try {
    key_object = segment->getFieldCacheKey();
  } catch (...) {
  }
  const Lucene::LuceneObject* key = key_object ? key_object.get() : segment.get();
  {
    std::lock_guard lock(s.reader_lock);
    auto it = s.term_buffers.find({key, field});
    if (it != s.term_buffers.end()) return it->second.second;
  }
  auto terms = std::make_shared<SegmentTerms>();
  const String field_name(field);
  if (!with_text) {
    Lucene::TermEnumPtr e = segment->terms(newLucene<Lucene::Term>(field_name, L""));
    if (const auto dictionary = boost::dynamic_pointer_cast<Lucene::SegmentTermEnum>(e)) {
      // The enumerator stands at the field's first term, so its position is that term's ordinal in
      // the segment's dictionary. It is looked up just for callers that do not ask for the text.
      terms->first_ordinal = dictionary->position;
    }
    e->close();
  }
  WalkTermsFrom(
      segment, field_name, L"",
      [&](const String& text) {
        // Example: "a" in documents 0 and 2, and "bc" in document 1, give text "a\0bc\0", starts
        // {0, 2, 5}, docs {0, 2, 1} and doc_starts {0, 2, 3}. The walk calls this before it
        // reports the term's documents, so docs.size() is where they will begin.
        if (with_text) {
          terms->starts.push_back(static_cast<std::uint32_t>(terms->text.size()));
          terms->text += WideToUtf8(text);
          terms->text.push_back('\0');
        }
        terms->doc_starts.push_back(static_cast<std::uint32_t>(terms->docs.size()));
        return true;
      },
      [&](std::int32_t doc) { terms->docs.push_back(doc); });
  if (with_text) terms->starts.push_back(static_cast<std::uint32_t>(terms->text.size()));
  // A closing entry: term i has the documents from doc_starts[i] up to doc_starts[i + 1], the last
  // term included.
  terms->doc_starts.push_back(static_cast<std::uint32_t>(terms->docs.size()));
  std::lock_guard lock(s.reader_lock);
  auto& slot = s.term_buffers[{key, field}];
  // The slot holds the key object as well as the terms. While the entry stands the object stays
  // alive, so no other segment can get the same address and be given these terms.
  if (!slot.second) slot = {key_object ? key_object : Lucene::LuceneObjectPtr(segment), terms};
  return slot.second;
}

// Visits the field's terms from the first one not below prefix. Terms are sorted, so those with
// the prefix lie side by side and the first without it ends the walk. An empty prefix takes the
// whole field.
void WalkTermsFrom(const Lucene::IndexReaderPtr& reader, const String& field, const std::wstring& prefix,
                   const std::function<bool(const std::wstring& text)>& take,
                   const std::function<void(std::int32_t doc)>& add) {
  Lucene::TermEnumPtr e = reader->terms(newLucene<Lucene::Term>(field, prefix));
  Lucene::TermDocsPtr postings = reader->termDocs();
  try {
    do {
      Lucene::TermPtr term = e->term();
      if (!term || term->field() != field) break;
      const String& text = term->text();
      if (text.compare(0, prefix.size(), prefix) != 0) break;
      // A refusal skips this term's documents, not the rest of the walk: continue in a do-while
      // goes to the condition, which moves to the next term.
      if (!take(text)) continue;
      postings->seek(term);
      while (postings->next()) add(postings->doc());
    } while (e->next());
  } catch (...) {
    // take and add are the caller's code and may throw; the enumerators are closed before the
    // exception goes on.
    e->close();
    postings->close();
    throw;
  }
  e->close();
  postings->close();
}

// Copies the pointer under the lock under which Dispose resets it. The caller's copy keeps the
// object alive, though Dispose may close it meanwhile.
Lucene::IndexWriterPtr WriterOf(LocalFileIndexState& s) {
  std::lock_guard lock(s.reader_lock);
  if (!s.writer) throw base::ObjectDisposedError("LocalFileIndex: the index is closed");
  return s.writer;
}

// With replace, the documents under this exact path are deleted and the new one added in a single
// call. Without it nothing is looked up, so the caller must know that the path is not in the
// index, or it will be there twice.
void WriteDocument(LocalFileIndexState& s, const LocalFileDocument& d, bool replace) {
  auto writer = WriterOf(s);
  try {
    if (replace) {
      writer->updateDocument(newLucene<Lucene::Term>(f::kPath, Wide(d.Path)), ToLucene(d));
    } else {
      writer->addDocument(ToLucene(d));
    }
  } catch (const Lucene::LuceneException& e) {
    throw base::IoError("LocalFileIndex: " + Describe(e));
  }
}

void ReplaceDocuments(LocalFileIndexState& s, const std::vector<std::string>& paths,
                      const std::vector<LocalFileDocument>& documents) {
  auto writer = WriterOf(s);
  try {
    if (!paths.empty()) {
      Lucene::Collection<Lucene::TermPtr> terms = Lucene::Collection<Lucene::TermPtr>::newInstance();
      for (const auto& p : paths) terms.add(newLucene<Lucene::Term>(f::kPath, Wide(p)));
      // Deletion comes first, because it affects documents added before it: a path in both lists
      // ends up with its new document. A document whose path is not in paths is added beside any
      // older one.
      writer->deleteDocuments(terms);
    }
    for (const auto& d : documents) writer->addDocument(ToLucene(d));
  } catch (const Lucene::LuceneException& e) {
    throw base::IoError("LocalFileIndex: " + Describe(e));
  }
}

void DeleteAllDocuments(LocalFileIndexState& s) {
  auto writer = WriterOf(s);
  try {
    // Pending like the other writes: searches see it after a refresh, and it reaches the disk with
    // a commit.
    writer->deleteAll();
  } catch (const Lucene::LuceneException& e) {
    throw base::IoError("LocalFileIndex: " + Describe(e));
  }
}

void Commit(LocalFileIndexState& s) {
  auto writer = WriterOf(s);
  try {
    writer->commit();
  } catch (const Lucene::LuceneException& e) {
    throw base::IoError("LocalFileIndex: " + Describe(e));
  }
}

// Ends a build: lets running merges finish, commits the result, and forces a refresh so that the
// new documents are visible. It then fills the lower-cased path terms of each segment, work that
// the first search would otherwise have to wait for.
void FinishBuild(LocalFileIndexState& s) {
  auto writer = WriterOf(s);
  try {
    writer->waitForMerges();
    writer->commit();
  } catch (const Lucene::LuceneException& e) {
    throw base::IoError("LocalFileIndex: " + Describe(e));
  }
  RefreshReader(s, true);
  // The lease keeps these segments open while TermsOf walks them.
  ReaderLease lease = AcquireReader(s);
  for (const auto& segment : SubReaders(lease.Reader())) TermsOf(s, segment, f::kPathLower);
}

// ---- the index ----

LocalFileIndexSetup LocalFileIndexSetup::ForProcess() {
  LocalFileIndexSetup setup;
  setup.StoreFolder = LocalFileIndex::StoreFolder();
  setup.TestFolder = LocalFileIndex::TestIndexFolder();
  setup.VolumeLayer = std::make_shared<platform::DirectoryLocalVolumeLayer>(setup.StoreFolder,
                                                                            LocalFileIndexMftCrawler::VolumeRules());
  return setup;
}

LocalFileIndex::LocalFileIndex(LocalFileIndexSetup setup) : state_(std::make_unique<LocalFileIndexState>()) {
  LocalFileIndexState& s = *state_;
  s.setup = std::move(setup);
  if (!s.setup.Volumes) s.setup.Volumes = [] { return LocalFileIndexDirectoryCrawler::GetFallbackDrives(); };
  if (!s.setup.Names) s.setup.Names = ToratEmetNames::BuiltIn();
  s.clock = s.setup.Clock ? s.setup.Clock : std::make_shared<base::SystemClock>();
  if (!s.setup.Names) s.setup.Names = ToratEmetNames::ForProcess();
  std::error_code ec;
  fs::create_directories(s.setup.StoreFolder, ec);
  if (ec) throw base::IoError("LocalFileIndex: cannot create " + s.setup.StoreFolder.string() + ": " + ec.message());
  // Taken before the store is opened or discarded, so that neither happens in a folder another
  // holder of the guard is writing to.
  AcquireGuard(s);
  try {
    try {
      OpenLibraryObjects(s, VersionIsCurrent(s.setup.StoreFolder));
    } catch (const LocalFileIndexLockedError&) {
      // A locked store is in use, not damaged, and must not reach the handler below, which empties
      // the folder.
      throw;
    } catch (const std::exception& e) {
      // A damaged store would fail every later build: it is discarded once and started empty.
      s.recovery_reason = std::string("index unreadable, rebuilt: ") + e.what();
      DiscardStoreFiles(s.setup.StoreFolder);
      OpenLibraryObjects(s, false);
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, so the guard has to be released here, or
    // the folder would stay locked for the life of the process.
    ReleaseGuard(s);
    throw;
  }
}

LocalFileIndex::~LocalFileIndex() { Dispose(); }

void LocalFileIndex::Dispose() {
  // exchange lets one caller through, and later calls return. From here on AcquireReader throws
  // and RefreshReader does nothing.
  if (!state_ || state_->disposed.exchange(true)) return;
  LocalFileIndexState& s = *state_;
  StopLiveWork(s);
  // Waits for a refresh already under way, which could otherwise install a new reader after the
  // clean-up.
  std::lock_guard refresh(s.refresh_lock);
  std::vector<Lucene::IndexReaderPtr> readers;
  {
    std::lock_guard lock(s.reader_lock);
    readers = s.retired;
    if (s.reader) readers.push_back(s.reader);
    s.retired.clear();
    s.term_buffers.clear();
  }
  auto cache = Lucene::FieldCache::DEFAULT();
  for (const auto& r : readers) {
    for (const auto& sub : SubReaders(r)) {
      try {
        cache->purge(sub);
      } catch (...) {
      }
    }
  }
  {
    std::lock_guard lock(s.reader_lock);
    CloseLibraryObjects(s);  // the writer's close waits for merges and commits what is pending
  }
  // Last, so that another writer cannot open the store before this one's final commit is done.
  ReleaseGuard(s);
}

const fs::path& LocalFileIndex::StoreFolder() {
  // Decided once per process: a later change of the environment variable does not move the store.
  static const fs::path folder =
      library::AppFileLocator::DataRoot() / (TestIndexFolder() ? "filesystemindex-rig-test" : "filesystemindex");
  return folder;
}

// A variable that is empty or all white space counts as not set; any other value is returned
// untrimmed.
std::optional<std::string> LocalFileIndex::TestIndexFolder() {
  const auto value = base::GetEnv("ORV_TEST_INDEX_FOLDER");
  if (!value) return std::nullopt;
  for (const char c : *value) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') return value;
  }
  return std::nullopt;
}

std::string LocalFileIndex::FolderPrefix(std::string_view folder) {
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  // "/a/b//" gives "/a/b/", and both "/" and "" give "/". The closing slash keeps "/a/bc" from
  // matching as a child of "/a/b".
  return std::string(folder) + "/";
}

std::string LocalFileIndex::EscapeWildcard(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The backslash is escaped too, or one in a file name would be taken for the start of an
    // escape.
    if (c == '*' || c == '?' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string LocalFileIndex::GetLastWriteUnixMs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "0";
  const std::int64_t seconds = st.st_mtim.tv_sec;
  // The limits leave room for the added milliseconds, so the sum below cannot overflow. One second
  // and 500,000,000 ns give "1500"; a time before 1970, -1 s and 250,000,000 ns, gives "-750".
  if (seconds > LLONG_MAX / 1000 - 1) return std::to_string(LLONG_MAX);
  if (seconds < LLONG_MIN / 1000 + 1) return std::to_string(LLONG_MIN);
  return std::to_string(seconds * 1000 + st.st_mtim.tv_nsec / 1'000'000);
}

// A text scan, not a parser: it finds the first quoted occurrence of name at any depth, then the
// next colon, then the next quote. The field's value must therefore be a string. A value without a
// closing quote is returned as far as it goes.
std::optional<std::string> LocalFileIndex::ReadJsonStringField(std::string_view json, std::string_view name) {
  const std::string quoted = "\"" + std::string(name) + "\"";
  const auto key = json.find(quoted);
  if (key == std::string_view::npos) return std::nullopt;
  const auto colon = json.find(':', key + quoted.size());
  if (colon == std::string_view::npos) return std::nullopt;
  const auto open = json.find('"', colon + 1);
  if (open == std::string_view::npos) return std::nullopt;
  std::string value;
  for (std::size_t i = open + 1; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') break;
    if (c == '\\' && i + 1 < json.size()) {
      const char e = json[++i];
      switch (e) {
        case 'n': value.push_back('\n'); break;
        case 'r': value.push_back('\r'); break;
        case 't': value.push_back('\t'); break;
        default: value.push_back(e); break;  // \" \/ \\ and any other escaped character stand for themselves
      }
      continue;
    }
    value.push_back(c);
  }
  return value;
}

const fs::path& LocalFileIndex::Folder() const { return state_->setup.StoreFolder; }

const std::optional<std::string>& LocalFileIndex::RecoveryReason() const { return state_->recovery_reason; }

std::int32_t LocalFileIndex::BusyCount() const { return state_->busy.load(); }

std::int32_t LocalFileIndex::Count() {
  ReaderLease lease = AcquireReader(*state_);
  return lease.Reader()->numDocs();
}

LocalFileDocument LocalFileIndex::MakeDocument(std::string_view path, std::string_view volume_key,
                                               std::string_view addin_name) const {
  return LocalFileDocument::Make(path, volume_key, addin_name, *state_->setup.Names);
}

// Replaces a volume's documents with one for each indexable path; the others are counted in
// left_out. A path listed twice is added twice. Nothing is committed or refreshed here, which
// FinishBuild does.
void LocalFileIndex::RebuildDrive(const LocalFileVolume& volume, const std::vector<std::string>& paths) {
  LocalFileIndexState& s = *state_;
  auto writer = WriterOf(s);
  try {
    writer->deleteDocuments(newLucene<Lucene::Term>(f::kVolume, Wide(volume.Key)));
    for (const auto& path : paths) {
      if (!IsIndexableText(path)) {
        ++s.left_out;
        continue;
      }
      writer->addDocument(ToLucene(MakeDocument(path, volume.Key, "")));
    }
  } catch (const Lucene::LuceneException& e) {
    throw base::IoError("LocalFileIndex: " + Describe(e));
  }
}

void LocalFileIndex::WarmUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Write, refresh and search a tiny index in a scratch folder: every lazily created static of the index
    // library that this index uses is created here, on one thread.
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "orv-localfiles-warmup-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    const fs::path folder = pattern;
    try {
      LocalFileIndexSetup setup;
      setup.StoreFolder = folder / "store";
      // An empty volume list, given so that the constructor does not fall back to the machine's
      // drives.
      setup.Volumes = [] { return std::vector<LocalFileVolume>(); };
      LocalFileIndex index(setup);
      const LocalFileVolume volume = LocalFileVolumes::Make(folder.string());
      const std::string docs = (folder / "Docs").string();
      // These files need not exist: a path that cannot be read gets the date "0".
      index.RebuildDrive(volume, {(folder / "a b.txt").string(), docs + "/c d.pdf",
                                  (folder / "ToratEmetInstall/Books/001_tora/01_bereshit/a01_genesis.txt").string()});
      // The path was added just above, so this runs the replacing write, and the add-in name
      // brings in the two add-in fields.
      WriteDocument(*index.state_, index.MakeDocument(docs + "/c d.pdf", volume.Key, "warm-up"), true);
      Commit(*index.state_);
      RefreshReader(*index.state_, true);
      std::int32_t total = 0;
      index.Search("a b", volume.Key, nullptr, 0, total);
      index.Search("בראשית", std::nullopt, nullptr, 1, total);
      const std::vector<std::string> folders = {folder.string(), docs};
      const std::vector<std::string> excluded = {docs + "/old"};
      index.SearchUnderFolders("c d", std::nullopt, folders, &excluded, 0, total);
      index.SearchUnderFolders("a", volume.Key, folders, nullptr, 5, total);
      index.Count();
      // Closed before the scratch folder is removed, as the writer's last commit still writes
      // there.
      index.Dispose();
    } catch (...) {
    }
    fs::remove_all(folder, ec);
  });
}

}  // namespace orv::localfiles
