/*
 * Offers a pull interface over libxml2's push parser. Read hands out queued events one by one;
 * when the queue is spent, Refill passes the next chunk of input through the attribute bound to
 * the parser, whose callbacks append the new events and attributes. Text is gathered in a pending
 * buffer, which outlives a chunk, until another kind of node ends it. The accessors return views
 * into the current batch, so what they gave is void once a later Read refills. A fault is queued
 * behind the events before it and thrown when Read reaches it.
 */
#include "viewer/core/word_xml_reader.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/errors.h"
#include "viewer/core/word_xml_attribute_bound.h"

namespace orv::viewer {
namespace {

// libxml2's own streaming reader stops at the first error even when asked to recover, and gives up the nodes it
// has parsed ahead of the caller, so the reader here sits on libxml2's push parser: its SAX events are queued
// per chunk, in document order, with the first fault as one more entry where it happened. No document type
// definition is processed: the handler declares no entity and resolves none, and the process-wide loader of
// external entities refuses everything.
constexpr std::size_t kChunkBytes = 64 * 1024;

xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void InitialiseLibxml() {
  // A function-local static is initialised once even if several threads make their first reader
  // together, so the process-wide loader is set a single time.
  static const bool done = [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternalEntity);
    return true;
  }();
  (void)done;
}

// Copies of the strings of one chunk's events; views stay put until Reset. Most readers read one small block, so
// the first block is small and none is cleared before use.
class Arena {
 public:
  // Hands out space from the shared blocks by advancing used_; the copy has no terminating zero,
  // so only the returned view knows its length.
  std::string_view Store(const char* data, std::size_t size) {
    if (size == 0) return {};
    char* out;
    // A string over 16 KiB, a quarter of a block, gets an allocation of its own, so that it does
    // not leave a large part of a shared block unused.
    if (size > kBlockBytes / 4) {
      large_.push_back(std::make_unique_for_overwrite<char[]>(size));
      out = large_.back().get();
    } else {
      // Moves on to the next block, one kept from an earlier chunk if there is one. With a first
      // block of 4096 bytes, a string of 5000 bytes goes to block 1 even when block 0 is still
      // empty.
      if (blocks_.empty() || used_ + size > blocks_[current_].size) {
        if (!blocks_.empty()) ++current_;
        if (current_ == blocks_.size()) {
          const std::size_t capacity = blocks_.empty() && size <= kFirstBlockBytes ? kFirstBlockBytes : kBlockBytes;
          blocks_.push_back({std::make_unique_for_overwrite<char[]>(capacity), capacity});
        }
        if (used_ = 0; size > blocks_[current_].size) return Store(data, size);  // a small first block
      }
      out = blocks_[current_].data.get() + used_;
      used_ += size;
    }
    std::memcpy(out, data, size);
    return {out, size};
  }
  // Keeps the shared blocks for the next chunk and frees only the large strings. Every view handed
  // out before is void from here on.
  void Reset() {
    current_ = 0;
    used_ = 0;
    large_.clear();
  }

 private:
  static constexpr std::size_t kFirstBlockBytes = 4 * 1024;
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size;
  };
  std::vector<Block> blocks_;
  std::vector<std::unique_ptr<char[]>> large_;
  std::size_t current_ = 0;
  std::size_t used_ = 0;
};

// The parser context of the last reader of this thread, kept for the next of the same options: making one, its
// name dictionary above all, costs a small block more than parsing it. A dictionary grown past kMaxCachedNames is
// not kept.
constexpr std::size_t kMaxCachedNames = 16384;

struct CachedContext {
  xmlParserCtxtPtr ctxt = nullptr;
  int options = 0;
  // Runs when the thread ends, for a context that no reader has taken back out.
  ~CachedContext() {
    if (ctxt != nullptr) xmlFreeParserCtxt(ctxt);
  }
};
thread_local CachedContext cached_context;

// True for empty text as well.
bool IsXmlSpace(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Without entity substitution libxml2 hands out every "&" of an attribute value as "&#38;", so that a tree could
// parse the value again; nothing else in a value starts with "&" once no entity is declared.
bool HasEscapedAmpersand(std::string_view value) { return value.find('&') != std::string_view::npos; }

// Turns "a&#38;b" into "a&b": the "&" is copied and the four characters after it are skipped. The
// output is not scanned again, so "&#38;#38;" becomes the literal text "&#38;" and is not decoded
// twice.
std::string UnescapeAmpersands(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    out += value[i];
    if (value[i] == '&' && value.substr(i, 5) == "&#38;") i += 4;
  }
  return out;
}

// The Strict Open XML namespaces and their Transitional twins: one vocabulary under two names.
constexpr std::string_view kStrictPrefix = "http://purl.oclc.org/ooxml/";
// The keys are what remains of a Strict URI after kStrictPrefix. Some twins differ in spelling as
// well as in prefix, such as "extendedProperties" and "extended-properties", so the table cannot
// be replaced by a change of prefix.
constexpr std::pair<std::string_view, std::string_view> kStrictTwins[] = {
    {"wordprocessingml/main", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"},
    {"officeDocument/relationships", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
    {"officeDocument/math", "http://schemas.openxmlformats.org/officeDocument/2006/math"},
    {"officeDocument/sharedTypes", "http://schemas.openxmlformats.org/officeDocument/2006/sharedTypes"},
    {"officeDocument/bibliography", "http://schemas.openxmlformats.org/officeDocument/2006/bibliography"},
    {"officeDocument/customXml", "http://schemas.openxmlformats.org/officeDocument/2006/customXml"},
    {"officeDocument/extendedProperties", "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"},
    {"officeDocument/customProperties", "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties"},
    {"officeDocument/docPropsVTypes", "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"},
    {"drawingml/main", "http://schemas.openxmlformats.org/drawingml/2006/main"},
    {"drawingml/wordprocessingDrawing", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"},
    {"drawingml/picture", "http://schemas.openxmlformats.org/drawingml/2006/picture"},
    {"drawingml/chart", "http://schemas.openxmlformats.org/drawingml/2006/chart"},
    {"drawingml/chartDrawing", "http://schemas.openxmlformats.org/drawingml/2006/chartDrawing"},
    {"drawingml/diagram", "http://schemas.openxmlformats.org/drawingml/2006/diagram"},
    {"drawingml/lockedCanvas", "http://schemas.openxmlformats.org/drawingml/2006/lockedCanvas"},
    {"drawingml/compatibility", "http://schemas.openxmlformats.org/drawingml/2006/compatibility"},
    {"drawingml/spreadsheetDrawing", "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"},
    {"spreadsheetml/main", "http://schemas.openxmlformats.org/spreadsheetml/2006/main"},
    {"presentationml/main", "http://schemas.openxmlformats.org/presentationml/2006/main"},
    {"schemaLibrary/main", "http://schemas.openxmlformats.org/schemaLibrary/2006/main"},
};

// Needs an exact match of the whole remainder; a Strict URI missing from the table comes back
// unchanged. The result views either the argument or a literal, so it lives at least as long as
// the argument.
std::string_view TransitionalTwin(std::string_view uri) {
  if (!uri.starts_with(kStrictPrefix)) return uri;
  const std::string_view rest = uri.substr(kStrictPrefix.size());
  for (const auto& [strict, transitional] : kStrictTwins) {
    if (rest == strict) return transitional;
  }
  return uri;
}

std::string_view ToView(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

}  // namespace

// The whole state of a reader. The parser holds a pointer to it as user data, so it must stay at
// one address while the context is in use.
struct WordXmlReader::Impl {
  struct Event {
    WordXmlNodeType type = WordXmlNodeType::None;
    bool empty = false;
    bool error = false;
    int depth = 0;
    std::string_view namespaceUri, localName, prefix, value;
    // A range in attributes, kept as indexes because that vector may reallocate while the chunk is
    // still being parsed.
    std::uint32_t attrBegin = 0, attrCount = 0;
  };

  WordXmlReaderSettings settings;
  // Input: pieces of bytes, or a stream read into buffer.
  std::vector<std::span<const std::uint8_t>> pieces;
  // Where the next chunk starts: a piece and an offset within it.
  std::size_t pieceIndex = 0, pieceOffset = 0;
  ISeekableReadStream* stream = nullptr;
  std::vector<std::uint8_t> buffer;
  WordXmlAttributeBound bound;  // between the input and the parser

  xmlParserCtxtPtr ctxt = nullptr;
  bool inputDone = false;  // the parser has seen the end of the input, or stopped at a fault

  std::vector<Event> events;
  std::vector<WordXmlReaderAttribute> attributes;
  Arena arena;
  // Index of the event after the current one; the current one is events[next - 1], and only while
  // positioned is true.
  std::size_t next = 0;
  bool positioned = false;

  // Text received but not yet queued. The parser may deliver one run of text in several calls,
  // also across chunks, so it is joined here and Refill leaves it alone.
  std::string pending;
  WordXmlNodeType pendingType = WordXmlNodeType::None;
  // Counts the wrapper of a fragment too; Wrapped takes it off again for the depths reported.
  int openElements = 0;
  std::vector<bool> preserveSpace;  // xml:space="preserve" per open element
  bool skipNextEnd = false;         // the element just started was written empty
  // The first element of a fragment is the wrapper; once it has been seen, elements are reported.
  bool wrapperSeen = false;

  bool stopped = false;  // a fault or an exception: later events are ignored, nothing more is parsed
  // Set by Fail together with the error event that marks its place in the queue.
  std::optional<base::XmlError> error;
  std::exception_ptr callbackException;
  // The fault has been thrown once; from then on Read throws it again at each call.
  bool failed = false;

  // Keyed by pointer: the parser's dictionary holds one copy of each string, so equal prefixes
  // have equal addresses.
  std::unordered_map<const xmlChar*, std::string_view> undeclared;  // prefix -> namespace
  std::unordered_map<const xmlChar*, std::string_view> unescaped;   // URI with "&#38;" -> URI
  struct CachedName {
    const xmlChar* key = nullptr;
    std::string_view view;
  };
  // Direct-mapped caches: an address picks one slot, and a collision only overwrites it and costs
  // a new lookup.
  CachedName names[128];
  CachedName namespaces[16];  // namespace URIs as Namespace gives them

  explicit Impl(const WordXmlReaderSettings& s) : settings(s) { InitialiseLibxml(); }
  ~Impl() {
    // No context exists if Read was never called.
    if (ctxt == nullptr) return;
    if (ctxt->myDoc != nullptr) xmlFreeDoc(ctxt->myDoc);  // libxml2 keeps SAX-mode declarations there
    ctxt->myDoc = nullptr;
    // The context may outlive this reader in the cache and must not point back to it.
    ctxt->userData = nullptr;
    // One context is kept per thread. Of two readers alive together, the second to be destroyed
    // finds the slot taken and frees its own.
    if (cached_context.ctxt == nullptr && ctxt->dict != nullptr && xmlDictSize(ctxt->dict) <= kMaxCachedNames) {
      cached_context.ctxt = ctxt;
      cached_context.options = Options();
    } else {
      xmlFreeParserCtxt(ctxt);
    }
  }

  // A fresh push parser for this reader: the thread's kept one reset, else a new one.
  xmlParserCtxtPtr NewContext() {
    if (cached_context.ctxt != nullptr && cached_context.options == Options()) {
      // Taken out of the slot while in use, so that two readers of one thread do not share a
      // parser.
      xmlParserCtxtPtr kept = std::exchange(cached_context.ctxt, nullptr);
      // A context that cannot be reset is freed, and a new one is made below.
      if (xmlCtxtResetPush(kept, nullptr, 0, nullptr, nullptr) == 0) {
        kept->userData = this;
        kept->charset = XML_CHAR_ENCODING_NONE;  // as a new context without input: the encoding read from the input
        return kept;
      }
      xmlFreeParserCtxt(kept);
    }
    // libxml2 copies the handler into the context, so the shared constant is not written to
    // despite the cast.
    xmlParserCtxtPtr made = xmlCreatePushParserCtxt(const_cast<xmlSAXHandler*>(&Handler()), this, nullptr, 0, nullptr);
    if (made != nullptr) xmlCtxtUseOptions(made, Options());
    return made;
  }

  // Without character checks the parser must go on after a bad character, hence recovery; OnError
  // still stops the reader at other faults. A cached context is reused only when this value
  // matches.
  int Options() const { return XML_PARSE_NONET | (settings.checkCharacters ? 0 : XML_PARSE_RECOVER); }

  // Parser strings (names, namespace URIs) live in the parser's dictionary as long as the reader.
  std::string_view Name(const xmlChar* s) {
    if (s == nullptr) return {};
    CachedName& slot = names[(reinterpret_cast<std::uintptr_t>(s) >> 3) % std::size(names)];
    // Saves measuring a recurring name again. Only dictionary strings may be passed, as the slot
    // keeps the pointer beyond the callback.
    if (slot.key != s) slot = {s, ToView(s)};
    return slot.view;
  }

  // Gives each unbound prefix a namespace of its own, made of a fixed start and the prefix, so
  // that elements with different undeclared prefixes stay distinct.
  std::string_view UndeclaredNamespace(const xmlChar* prefix) {
    auto it = undeclared.find(prefix);
    if (it != undeclared.end()) return it->second;
    const std::string uri = std::string(kUndeclaredPrefixNamespace) + reinterpret_cast<const char*>(prefix);
    return undeclared.emplace(prefix, Intern(uri)).first->second;
  }

  // Puts the text in the parser's dictionary, so that the view outlives the string passed in. A
  // failure thrown inside a callback is caught by Guard and leaves through Refill.
  std::string_view Intern(const std::string& text) {
    const xmlChar* interned = xmlDictLookup(ctxt->dict, reinterpret_cast<const xmlChar*>(text.c_str()), -1);
    if (interned == nullptr) throw std::bad_alloc();
    return Name(interned);
  }

  // A namespace URI as declared (a Strict one as its Transitional twin); null with a prefix is a prefix no
  // declaration binds.
  std::string_view Namespace(const xmlChar* uri, const xmlChar* prefix) {
    // No URI and no prefix means no namespace, as for an unprefixed attribute.
    if (uri == nullptr) return prefix != nullptr ? UndeclaredNamespace(prefix) : std::string_view();
    CachedName& slot = namespaces[(reinterpret_cast<std::uintptr_t>(uri) >> 3) % std::size(namespaces)];
    if (slot.key == uri) return slot.view;
    std::string_view view = Name(uri);
    if (HasEscapedAmpersand(view)) {
      auto it = unescaped.find(uri);
      if (it == unescaped.end()) it = unescaped.emplace(uri, Intern(UnescapeAmpersands(view))).first;
      view = it->second;
    }
    // The twin is looked up after unescaping, and the slot stores the final result under the raw
    // pointer, so a recurring URI skips both steps.
    view = TransitionalTwin(view);
    slot = {uri, view};
    return view;
  }

  int Wrapped() const { return settings.fragment ? 1 : 0; }

  // Text before the fault is queued first, so the caller still gets it. With stopped set, Guard
  // ignores whatever the parser reports afterwards.
  void Fail(std::string message) {
    FlushPending();
    error.emplace(std::move(message));
    Event e;
    e.error = true;
    events.push_back(e);
    stopped = true;
  }

  void FlushPending() {
    if (pendingType == WordXmlNodeType::None) return;
    WordXmlNodeType type = pendingType;
    pendingType = WordXmlNodeType::None;
    // Only plain text is reclassified; a CDATA section of spaces stays CData. The innermost
    // xml:space decides, so callers must flush before they change preserveSpace.
    if (type == WordXmlNodeType::Text && IsXmlSpace(pending)) {
      type = !preserveSpace.empty() && preserveSpace.back() ? WordXmlNodeType::SignificantWhitespace
                                                             : WordXmlNodeType::Whitespace;
    }
    if (!(type == WordXmlNodeType::Whitespace && settings.ignoreWhitespace)) {
      Event e;
      e.type = type;
      // Text lies one level below its element: directly inside a root of depth 0 it has depth 1,
      // and directly inside a fragment's wrapper it has depth 0.
      e.depth = openElements - Wrapped();
      e.value = arena.Store(pending.data(), pending.size());
      events.push_back(e);
    }
    pending.clear();
  }

  void AddText(WordXmlNodeType type, const xmlChar* text, int length) {
    // Runs of one kind are joined and a change of kind ends the node: two adjacent CDATA sections
    // become one event, while text beside a CDATA section stays separate.
    if (pendingType != type) FlushPending();
    pendingType = type;
    // Checked before appending, so pending does not grow past the limit. The part gathered so far
    // is dropped first, or Fail would queue it as if it were a complete node.
    if (pending.size() + static_cast<std::size_t>(length) > kMaxTextBytes) {
      pending.clear();
      pendingType = WordXmlNodeType::None;
      Fail("A text node is longer than " + std::to_string(kMaxTextBytes) + " bytes.");
      return;
    }
    pending.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  }

  void StartElement(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int namespace_count,
                    const xmlChar** namespaces, int attribute_count, const xmlChar** attrs) {
    // Must come before the counters change: the pending text belongs to the parent, with the
    // parent's depth and xml:space.
    FlushPending();
    if (openElements >= kMaxDepth) {
      Fail("Elements are nested deeper than " + std::to_string(kMaxDepth) + " levels.");
      return;
    }
    // At this callback the parser stands just behind the attributes, so a "/" there means the tag
    // was written empty. libxml2 reports an end for such an element too, which skipNextEnd
    // suppresses.
    const bool empty = ctxt->input != nullptr && ctxt->input->cur != nullptr && ctxt->input->cur[0] == '/';
    bool preserve = !preserveSpace.empty() && preserveSpace.back();
    // libxml2 passes five pointers per attribute: local name, prefix, URI, and the start and end
    // of the value, which is not zero-terminated. A value other than "preserve" or "default"
    // leaves the parent's setting in force.
    for (int i = 0; i < attribute_count; ++i) {
      const xmlChar** a = attrs + 5 * i;
      if (a[2] != nullptr && Name(a[0]) == "space" && Name(a[2]) == kXmlNamespace) {
        const std::string_view value(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
        if (value == "preserve") preserve = true;
        if (value == "default") preserve = false;
      }
    }
    // Taken before the count goes up, so it matches the depth EndElement computes after counting
    // down. In a fragment the wrapper's child has one element open and gets depth 1 - 1 = 0.
    const int depth = openElements - Wrapped();
    ++openElements;
    preserveSpace.push_back(preserve);
    skipNextEnd = empty;
    // The wrapper is counted and its xml:space inherited, but it yields no event.
    if (settings.fragment && !wrapperSeen) {
      wrapperSeen = true;
      return;
    }
    Event e;
    e.type = WordXmlNodeType::Element;
    e.empty = empty;
    e.depth = depth;
    e.localName = Name(local);
    e.prefix = Name(prefix);
    e.namespaceUri = Namespace(uri, prefix);
    e.attrBegin = static_cast<std::uint32_t>(attributes.size());
    // Declarations come as pairs of prefix and URI and are reported ahead of the ordinary
    // attributes. Their values pass through Namespace, so a declared Strict URI reads as its
    // Transitional twin here too.
    for (int i = 0; i < namespace_count; ++i) {
      const xmlChar* declared = namespaces[2 * i];
      const std::string_view value = Namespace(namespaces[2 * i + 1], nullptr);
      if (declared != nullptr) {
        attributes.push_back({kXmlnsNamespace, Name(declared), "xmlns", value});
      } else {
        attributes.push_back({{}, "xmlns", {}, value});
      }
    }
    for (int i = 0; i < attribute_count; ++i) {
      const xmlChar** a = attrs + 5 * i;
      const std::string_view ns = Namespace(a[2], a[1]);
      std::string_view value(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
      // Either way the value is copied into the arena: the parser's pointers hold only during the
      // callback, and the unescaped string is a local.
      if (HasEscapedAmpersand(value)) {
        const std::string plain = UnescapeAmpersands(value);
        value = arena.Store(plain.data(), plain.size());
      } else {
        value = arena.Store(value.data(), value.size());
      }
      attributes.push_back({ns, Name(a[0]), Name(a[1]), value});
    }
    e.attrCount = static_cast<std::uint32_t>(attributes.size()) - e.attrBegin;
    events.push_back(e);
  }

  void EndElement(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
    // Flushed while the element still counts as open, so its last text gets the right depth and
    // xml:space.
    FlushPending();
    --openElements;
    if (!preserveSpace.empty()) preserveSpace.pop_back();
    // An element written empty has no content, so the next end reported is its own; its start
    // event already says it is empty.
    if (skipNextEnd) {
      skipNextEnd = false;
      return;
    }
    // The end of the wrapper, which had no start event either.
    if (settings.fragment && openElements == 0) return;
    Event e;
    e.type = WordXmlNodeType::EndElement;
    e.depth = openElements - Wrapped();
    e.localName = Name(local);
    e.prefix = Name(prefix);
    e.namespaceUri = Namespace(uri, prefix);
    events.push_back(e);
  }

  void AddNode(WordXmlNodeType type, const xmlChar* target, const xmlChar* value) {
    // Done even for a node that is then ignored, so "a", a comment and "b" make two text events
    // whatever the settings.
    FlushPending();
    if (type == WordXmlNodeType::Comment && settings.ignoreComments) return;
    if (type == WordXmlNodeType::ProcessingInstruction && settings.ignoreProcessingInstructions) return;
    Event e;
    e.type = type;
    e.depth = openElements - Wrapped();
    const std::string_view t = ToView(target), v = ToView(value);
    // A processing instruction's target is given as the local name; a comment has no target and
    // leaves it empty.
    e.localName = arena.Store(t.data(), t.size());
    e.value = arena.Store(v.data(), v.size());
    events.push_back(e);
  }

  void OnError(const xmlError* err) {
    // Warnings do not stop the reader.
    if (err->level < XML_ERR_ERROR) return;
    // In tolerant mode an unbound prefix is no fault; Namespace gives it a substitute namespace.
    if (settings.tolerant && err->domain == XML_FROM_NAMESPACE && err->code == XML_NS_ERR_UNDEFINED_NAMESPACE) return;
    std::string_view message = err->message != nullptr ? err->message : "The XML reader failed.";
    // A message that begins this way is still a fault, even though it carries the same code as a
    // character to be dropped.
    if (!settings.checkCharacters && err->domain == XML_FROM_PARSER && err->code == XML_ERR_INVALID_CHAR &&
        message.rfind("Input is not proper", 0) != 0) {
      return;  // libxml2 drops the character in recovery and reads on
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
    const auto cut = message.find('\n');  // an encoding fault appends the bytes on a line of their own
    if (cut != std::string_view::npos) message = message.substr(0, cut);
    Fail(std::string(message) + " (line " + std::to_string(err->line) + ", column " + std::to_string(err->int2) +
         ")");
  }

  // Every callback runs inside the C parser: nothing may throw through it.
  template <typename F>
  static void Guard(void* user, F&& f) {
    auto* self = static_cast<Impl*>(user);
    // The parser may run on to the end of its piece after a fault; its callbacks then do nothing.
    if (self->stopped) return;
    try {
      f(*self);
    } catch (...) {
      // Held until Refill can rethrow it, once the C frames have returned.
      self->callbackException = std::current_exception();
      self->stopped = true;
    }
  }

  static const xmlSAXHandler& Handler() {
    static const xmlSAXHandler handler = [] {
      xmlSAXHandler h;
      std::memset(&h, 0, sizeof h);
      // libxml2 calls the namespace-aware element callbacks and the structured error callback only
      // if this mark is set. The callbacks left null by memset are not called.
      h.initialized = XML_SAX2_MAGIC;
      h.startElementNs = [](void* u, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int nn,
                            const xmlChar** ns, int na, int, const xmlChar** attrs) {
        Guard(u, [&](Impl& self) { self.StartElement(local, prefix, uri, nn, ns, na, attrs); });
      };
      h.endElementNs = [](void* u, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
        Guard(u, [&](Impl& self) { self.EndElement(local, prefix, uri); });
      };
      h.characters = [](void* u, const xmlChar* text, int length) {
        Guard(u, [&](Impl& self) { self.AddText(WordXmlNodeType::Text, text, length); });
      };
      h.ignorableWhitespace = h.characters;
      h.cdataBlock = [](void* u, const xmlChar* text, int length) {
        Guard(u, [&](Impl& self) { self.AddText(WordXmlNodeType::CData, text, length); });
      };
      h.comment = [](void* u, const xmlChar* text) {
        Guard(u, [&](Impl& self) { self.AddNode(WordXmlNodeType::Comment, nullptr, text); });
      };
      h.processingInstruction = [](void* u, const xmlChar* target, const xmlChar* data) {
        Guard(u, [&](Impl& self) { self.AddNode(WordXmlNodeType::ProcessingInstruction, target, data); });
      };
      // Entities: none is declared here, so every reference but the predefined ones is undefined.
      h.getEntity = [](void*, const xmlChar*) -> xmlEntityPtr { return nullptr; };
      h.getParameterEntity = [](void*, const xmlChar*) -> xmlEntityPtr { return nullptr; };
      // A reference that reaches this callback is a fault, not skipped text, so no content goes
      // missing unnoticed.
      h.reference = [](void* u, const xmlChar* name) {
        Guard(u, [&](Impl& self) { self.Fail("Entity '" + std::string(ToView(name)) + "' is not expanded."); });
      };
      h.serror = [](void* u, xmlErrorPtr err) { Guard(u, [&](Impl& self) { self.OnError(err); }); };
      return h;
    }();
    return handler;
  }

  // An empty result means the end of the input. A piece of 70000 bytes comes out as chunks of
  // 65536 and 4464.
  std::span<const std::uint8_t> NextChunk() {
    if (stream != nullptr) {
      buffer.resize(kChunkBytes);
      const std::size_t n = stream->Read(buffer);
      return {buffer.data(), n};
    }
    // Steps over empty pieces, which would otherwise pass for the end of the input.
    while (pieceIndex < pieces.size()) {
      const auto piece = pieces[pieceIndex];
      if (pieceOffset < piece.size()) {
        const std::size_t n = std::min(kChunkBytes, piece.size() - pieceOffset);
        const auto chunk = piece.subspan(pieceOffset, n);
        pieceOffset += n;
        return chunk;
      }
      ++pieceIndex;
      pieceOffset = 0;
    }
    return {};
  }

  // Parses the next chunk of input into a fresh batch of events.
  void Refill() {
    // The previous batch ends here, with every view into it. The pending text, the open elements
    // and the parser's own state carry over.
    events.clear();
    attributes.clear();
    arena.Reset();
    next = 0;
    // Made at the first Read, so constructing a reader allocates no parser.
    if (ctxt == nullptr) {
      ctxt = NewContext();
      if (ctxt == nullptr) throw std::bad_alloc();
    }
    const auto raw = NextChunk();  // stream errors pass through from here, outside the parser
    bound.Filter(raw, [this](std::span<const std::uint8_t> piece) {
      // One chunk may arrive in several pieces; after a fault the rest of them are not parsed.
      if (!stopped) xmlParseChunk(ctxt, reinterpret_cast<const char*>(piece.data()), static_cast<int>(piece.size()), 0);
    });
    // The closing call makes the parser report what only the end can reveal, such as elements left
    // open.
    if (raw.empty() && !stopped) xmlParseChunk(ctxt, nullptr, 0, 1);
    if (raw.empty()) {
      inputDone = true;
      if (!stopped) FlushPending();
    }
    if (callbackException) std::rethrow_exception(std::exchange(callbackException, nullptr));
    // After a fault no more input is read, though events queued before it are still handed out.
    if (stopped) inputDone = true;
  }

  const Event* Current() const { return positioned ? &events[next - 1] : nullptr; }
};

// Only the spans are stored, so the bytes must stay alive and unchanged while the reader is in
// use.
WordXmlReader::WordXmlReader(std::vector<std::span<const std::uint8_t>> pieces, const WordXmlReaderSettings& settings)
    : impl_(std::make_unique<Impl>(settings)) {
  impl_->pieces = std::move(pieces);
}

WordXmlReader::WordXmlReader(std::span<const std::uint8_t> bytes, const WordXmlReaderSettings& settings)
    : WordXmlReader(std::vector<std::span<const std::uint8_t>>{bytes}, settings) {}

// The stream is borrowed: it must outlive the reader and is read from wherever it stands.
WordXmlReader::WordXmlReader(ISeekableReadStream& stream, const WordXmlReaderSettings& settings)
    : impl_(std::make_unique<Impl>(settings)) {
  impl_->stream = &stream;
}

// A move hands over the pointer to Impl and leaves Impl itself in place, so the parser's pointer
// to it stays valid. A reader moved from may only be assigned to or destroyed.
WordXmlReader::WordXmlReader(WordXmlReader&&) noexcept = default;
WordXmlReader& WordXmlReader::operator=(WordXmlReader&&) noexcept = default;
WordXmlReader::~WordXmlReader() = default;

bool WordXmlReader::Read() {
  Impl& r = *impl_;
  if (r.failed) throw *r.error;
  // A chunk may yield no event at all, for instance in the middle of a long text, so refilling
  // goes on until one appears or the input ends.
  for (;;) {
    if (r.next < r.events.size()) {
      const Impl::Event& e = r.events[r.next++];
      if (e.error) {
        r.failed = true;
        // The accessors then answer as if there were no current node.
        r.positioned = false;
        throw *r.error;
      }
      r.positioned = true;
      return true;
    }
    r.positioned = false;
    if (r.inputDone) return false;
    r.Refill();
  }
}

void WordXmlReader::SkipSubtree() {
  const Impl::Event* e = impl_->Current();
  // An element written empty has no end event, so looking for one would run on into its siblings.
  if (e == nullptr || e->type != WordXmlNodeType::Element || e->empty) return;
  // Copied, because a refill inside the loop invalidates e.
  const int depth = e->depth;
  while (Read()) {
    // Descendants are deeper, so the first end at this depth is the element's own. The reader
    // stays on it, and the next Read moves beyond the subtree.
    if (NodeType() == WordXmlNodeType::EndElement && Depth() == depth) return;
  }
}

const WordXmlReaderSettings& WordXmlReader::Settings() const { return impl_->settings; }

WordXmlNodeType WordXmlReader::NodeType() const {
  const Impl::Event* e = impl_->Current();
  return e != nullptr ? e->type : WordXmlNodeType::None;
}

int WordXmlReader::Depth() const {
  const Impl::Event* e = impl_->Current();
  // Without a current node this is 0, the same as for a root element, so only NodeType tells the
  // two apart.
  return e != nullptr ? e->depth : 0;
}

bool WordXmlReader::IsEmptyElement() const {
  const Impl::Event* e = impl_->Current();
  return e != nullptr && e->empty;
}

std::string_view WordXmlReader::LocalName() const {
  const Impl::Event* e = impl_->Current();
  return e != nullptr ? e->localName : std::string_view();
}

std::string_view WordXmlReader::NamespaceUri() const {
  const Impl::Event* e = impl_->Current();
  return e != nullptr ? e->namespaceUri : std::string_view();
}

std::string_view WordXmlReader::Prefix() const {
  const Impl::Event* e = impl_->Current();
  return e != nullptr ? e->prefix : std::string_view();
}

std::string_view WordXmlReader::Value() const {
  const Impl::Event* e = impl_->Current();
  return e != nullptr ? e->value : std::string_view();
}

std::span<const WordXmlReaderAttribute> WordXmlReader::Attributes() const {
  const Impl::Event* e = impl_->Current();
  if (e == nullptr || e->attrCount == 0) return {};
  // The span points into the batch's vector and is void after a Read that refills.
  return std::span<const WordXmlReaderAttribute>(impl_->attributes).subspan(e->attrBegin, e->attrCount);
}

std::optional<std::string_view> WordXmlReader::Attribute(std::string_view namespace_uri,
                                                          std::string_view local_name) const {
  // Namespaces are compared as Namespace gives them, so a caller asks with the Transitional URI
  // even for a Strict part, and with an empty one for an unprefixed attribute.
  for (const auto& a : Attributes()) {
    if (a.localName == local_name && a.namespaceUri == namespace_uri) return a.value;
  }
  return std::nullopt;
}

}  // namespace orv::viewer
