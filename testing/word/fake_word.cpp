/*
 * Plays the COM runtime, a set of Word instances and the machine's process list from memory. A
 * call on a fake object goes through GetIDsOfNames, which turns a name into an id by kMembers,
 * then Invoke, then FakeComPlatform::Call, which logs it, applies the instance's script and
 * changes its FakeWordState. FakeWindowsAndProcesses finds and ends those same instances. Log,
 * NewWord, NewObject, Hand and Call expect their caller to hold the platform's one mutex, mu_. An
 * instance is known by its index in words_, where entries are only added, so an index stays valid.
 */
#include "testing/word/fake_word.h"

#include <cstdio>
#include <fstream>

#include "base/utf.h"

namespace orv::testing {

using namespace platform::com;

namespace {

constexpr HResult kServerUnavailable = 0x800706BA;
constexpr HResult kMemberNotFound = 0x80020003;
constexpr HResult kTypeMismatch = 0x80020005;
constexpr HResult kNoNamedArgs = 0x80020007;
constexpr HResult kBadParamCount = 0x8002000E;
// Compared as plain text: CreateLocalServer and GetActiveObject accept only the class id that
// ClsidFromProgId gave out.
constexpr const char* kClassId = "fake-word-application-class";

// Bits of this table's own, so that Caption can carry both kGet and kPut. Call translates the
// dispatch flags into one of them before it tests a member's access.
enum Access : unsigned { kGet = 1, kPut = 2, kMethod = 4 };

// One row of kMembers. Lookups match the kind as well as the name or id, so id 20 asked of an
// Application finds nothing although Document has it.
struct Member {
  const char* kind;
  const char* name;
  DispId id;
  unsigned access;
};

// Exactly the members the automation calls, by the object that has them.
constexpr Member kMembers[] = {
    {"Application", "Visible", 1, kPut},        {"Application", "DisplayAlerts", 2, kPut},
    {"Application", "Documents", 3, kGet},      {"Application", "Quit", 4, kMethod},
    {"Application", "Caption", 5, kGet | kPut}, {"Application", "ActiveWindow", 6, kGet},
    {"Application", "Activate", 7, kMethod},    {"Application", "Build", 8, kGet},
    {"Documents", "Open", 10, kMethod},         {"Documents", "Add", 11, kMethod},
    {"Documents", "Count", 12, kGet},           {"Document", "SaveAs2", 20, kMethod},
    {"Document", "Close", 21, kMethod},         {"Window", "Selection", 30, kGet},
    {"Selection", "PasteAndFormat", 40, kMethod}, {"Selection", "Paste", 41, kMethod},
};

// The match is exact, case included. Null means that this kind of object lacks the member.
const Member* FindMember(const std::string& kind, const std::string& name) {
  for (const auto& m : kMembers) {
    if (kind == m.kind && name == m.name) return &m;
  }
  return nullptr;
}

const Member* FindMember(const std::string& kind, DispId id) {
  for (const auto& m : kMembers) {
    if (kind == m.kind && id == m.id) return &m;
  }
  return nullptr;
}

// Eight upper-case digits without a prefix, so kBadParamCount gives "8002000E".
std::string Hex8(HResult hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(hr));
  return buf;
}

// Gives the form in which an argument appears in the log. Tests compare these strings, so a change
// of wording here changes the expected lines.
std::string Render(const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty: return "EMPTY";
    case VarType::I4: return "I4 " + std::to_string(v.Int());
    case VarType::Bstr: return "BSTR \"" + base::Utf16ToUtf8(v.Text()) + "\"";
    case VarType::Dispatch: return "DISPATCH";
    case VarType::Error: return "ERROR " + Hex8(static_cast<HResult>(v.Int()));
    case VarType::Bool: return "BOOL " + std::to_string(v.Int());
    case VarType::Unknown: return "UNKNOWN";
  }
  return "?";
}

InvokeOutcome Answer(HResult hr) {
  InvokeOutcome out;
  out.hr = hr;
  return out;
}

// Leaves hr as InvokeOutcome sets it by default; the overload above leaves the result at its
// default instead.
InvokeOutcome Answer(Variant v) {
  InvokeOutcome out;
  out.result = std::move(v);
  return out;
}

// The member's first parameter (the last element of the last-first array) as a path.
std::optional<std::string> FirstText(std::span<const Variant> args) {
  // The empty test must come first, since back() of an empty span is undefined. Open and SaveAs2
  // turn nullopt into a type mismatch.
  if (args.empty() || args.back().Type() != VarType::Bstr) return std::nullopt;
  return base::Utf16ToUtf8(args.back().Text());
}

}  // namespace

void FakeObject::AddRef() {
  std::lock_guard lock(world_.mu_);
  ++refs_;
}

// The count does not control lifetime: objects_ owns the object until the platform is destroyed. A
// release at zero is therefore recorded in over_releases_ and the count stays at zero, so one
// release too many cannot hide a leaked reference elsewhere in LiveReferences.
void FakeObject::Release() {
  std::lock_guard lock(world_.mu_);
  if (refs_ == 0) {
    ++world_.over_releases_;
  } else {
    --refs_;
  }
}

HResult FakeObject::GetIDsOfNames(std::u16string_view name, DispId& id) {
  std::lock_guard lock(world_.mu_);
  const std::string n = base::Utf16ToUtf8(name);
  const Member* m = FindMember(kind_, n);
  // A scripted unknown member fails just like one absent from the table, and id is left untouched
  // in both cases.
  if (!m || world_.words_[instance_].script.unknown_members.count(n)) {
    world_.Log(kind_ + "." + n + " unknown");
    return kDispEUnknownName;
  }
  id = m->id;
  return kSOk;
}

InvokeOutcome FakeObject::Invoke(DispId id, std::uint16_t flags, std::span<const Variant> args,
                                 std::span<const DispId> named) {
  // A unique_lock rather than a lock_guard, because Call may have to give the mutex up while a
  // scripted member blocks.
  std::unique_lock lock(world_.mu_);
  const Member* m = FindMember(kind_, id);
  if (!m) {
    world_.Log(kind_ + ".Invoke " + std::to_string(id) + " no such member");
    return Answer(kMemberNotFound);
  }
  return world_.Call(*this, m->name, flags, args, named, lock);
}

// One process of another name exists from the start, so ProcessIdsNamed has something to leave
// out.
FakeComPlatform::FakeComPlatform() { other_processes_[77] = "explorer"; }
FakeComPlatform::~FakeComPlatform() = default;

void FakeComPlatform::Log(std::string line) { calls_.push_back(std::move(line)); }

FakeObject* FakeComPlatform::NewObject(const std::string& kind, int instance) {
  objects_.push_back(std::make_unique<FakeObject>(*this, kind, instance));
  return objects_.back().get();
}

// Objects get the index the new entry will have, so nothing else may be added to words_ before the
// push_back. The pid and caption are read from the script before it is moved away.
int FakeComPlatform::NewWord(FakeWordScript script, bool running) {
  const int index = static_cast<int>(words_.size());
  Word w;
  // A running Word at index 0 gets pid 100 and the first created one 201, unless the script names
  // a pid. The argument of value_or is evaluated either way, so a created instance uses up a
  // number from next_pid_ even when its pid is scripted.
  w.state.pid = script.pid.value_or(running ? 100 + index : next_pid_++);
  w.state.running_before = running;
  w.state.caption = script.caption;
  w.script = std::move(script);
  w.app = NewObject("Application", index);
  w.documents = NewObject("Documents", index);
  w.window = NewObject("Window", index);
  w.selection = NewObject("Selection", index);
  words_.push_back(std::move(w));
  return index;
}

Variant FakeComPlatform::Hand(FakeObject* object) {
  // Raised directly, because AddRef would lock mu_ a second time while the caller holds it.
  ++object->refs_;
  return Variant::OfDispatch(object);
}

int FakeComPlatform::AddRunningWord(FakeWordScript script) {
  std::lock_guard lock(mu_);
  return NewWord(std::move(script), true);
}

void FakeComPlatform::AddProcess(std::uint32_t pid, std::string name) {
  std::lock_guard lock(mu_);
  other_processes_[pid] = std::move(name);
}

void FakeComPlatform::Unblock() {
  std::lock_guard lock(mu_);
  // A counter rather than a flag: a blocked call waits for a value other than the one it saw, so
  // an Unblock made before the call blocks does not let it through.
  ++unblocks_;
  cv_.notify_all();
}

bool FakeComPlatform::WaitBlocked(const std::string& member) {
  std::unique_lock lock(mu_);
  // False means that ten seconds passed without such a call. The predicate is tested first, so a
  // call that is already blocked is noticed at once.
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return blocked_now_.count(member) > 0; });
}

std::vector<std::string> FakeComPlatform::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeComPlatform::ClearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

int FakeComPlatform::LiveReferences() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& o : objects_) n += o->refs_;
  return n;
}

int FakeComPlatform::OverReleases() const {
  std::lock_guard lock(mu_);
  return over_releases_;
}

int FakeComPlatform::Instances() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(words_.size());
}

FakeWordState FakeComPlatform::State(int instance) const {
  std::lock_guard lock(mu_);
  // at() throws std::out_of_range for an index that no instance has.
  return words_.at(instance).state;
}

int FakeComPlatform::OpenProcessHandles() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(open_handles_.size());
}

int FakeComPlatform::ApartmentDepth() const {
  std::lock_guard lock(mu_);
  return apartment_depth_;
}

HResult FakeComPlatform::InitializeSta() {
  std::lock_guard lock(mu_);
  Log("CoInitialize");
  // A failed initialization leaves the depth alone, so it must not be paired with Uninitialize.
  if (sta_fails_) return kRpcEChangedMode;
  // As with COM, the first call answers kSOk and a nested one kSFalse; both count and both need an
  // Uninitialize.
  return apartment_depth_++ == 0 ? kSOk : kSFalse;
}

void FakeComPlatform::Uninitialize() {
  std::lock_guard lock(mu_);
  Log("CoUninitialize");
  --apartment_depth_;
}

HResult FakeComPlatform::ClsidFromProgId(std::u16string_view prog_id, Clsid& clsid) {
  std::lock_guard lock(mu_);
  Log("CLSIDFromProgID " + base::Utf16ToUtf8(prog_id));
  if (!registered_ || prog_id != u"Word.Application") return kCoEClassString;
  clsid.text = kClassId;
  return kSOk;
}

HResult FakeComPlatform::CreateLocalServer(const Clsid& clsid, Dispatch*& out) {
  std::lock_guard lock(mu_);
  Log("CoCreateInstance");
  out = nullptr;
  // After FailCreate(true) the call reports success while out stays null, which lets a test see
  // how its caller copes with that.
  if (clsid.text != kClassId || create_fails_) return create_null_ ? kSOk : kRegDbEClassNotReg;
  // The script is copied, so each created instance starts from the same one and its own
  // open_documents count does not carry over to the next.
  const int index = NewWord(created_script_, false);
  out = words_[index].app;
  ++words_[index].app->refs_;
  return kSOk;
}

HResult FakeComPlatform::GetActiveObject(const Clsid& clsid, Unknown*& out) {
  std::lock_guard lock(mu_);
  Log("GetActiveObject");
  out = nullptr;
  if (clsid.text != kClassId) return kMkEUnavailable;
  for (auto& w : words_) {
    // Instances made by CreateLocalServer have running_before false and are passed over. Among the
    // others the earliest added that has not quit wins.
    if (w.state.running_before && !w.state.quit) {
      ++w.app->refs_;
      out = w.app;
      return kSOk;
    }
  }
  return kMkEUnavailable;
}

// Adds a reference of its own, so the caller has two to release: the one on the Unknown and this
// one. Null, or an object that is not a FakeObject, gives null and no count.
Dispatch* FakeComPlatform::QueryDispatch(Unknown* object) {
  auto* o = dynamic_cast<FakeObject*>(object);
  std::lock_guard lock(mu_);
  Log("QueryInterface IDispatch");
  if (o) ++o->refs_;
  return o;
}

InvokeOutcome FakeComPlatform::Call(FakeObject& object, const std::string& member, std::uint16_t flags,
                                    std::span<const Variant> args, std::span<const DispId> named,
                                    std::unique_lock<std::mutex>& lock) {
  const int index = object.Instance();
  const char* how = flags == kDispatchMethod ? "method" : flags == kDispatchPropertyGet ? "get"
                    : flags == kDispatchPropertyPut                                  ? "put"
                                                                                     : "flags?";
  std::string line = object.Kind() + "." + member + " " + how + " (";
  for (std::size_t i = 0; i < args.size(); ++i) line += (i ? ", " : "") + Render(args[i]);
  line += ")";
  if (!named.empty()) {
    line += " named(";
    for (std::size_t i = 0; i < named.size(); ++i) line += (i ? ", " : "") + std::to_string(named[i]);
    line += ")";
  }
  // Logged before the checks below, so a call that is refused, blocked or scripted to fail is in
  // the log too.
  Log(line);

  // Looks the instance up by index each time: the mutex is free during the wait below, and a Word
  // added then may move the elements of words_. For the same reason the reference w is taken only
  // after the wait.
  auto gone = [&] { return words_[index].state.killed || words_[index].state.quit; };
  if (gone()) return Answer(kServerUnavailable);
  const Member* m = FindMember(object.Kind(), member);
  // Flags must equal one dispatch constant exactly. A combination such as method with property get
  // leaves access at 0 and is answered with kMemberNotFound.
  unsigned access = 0;
  if (flags == kDispatchMethod) access = kMethod;
  if (flags == kDispatchPropertyGet) access = kGet;
  if (flags == kDispatchPropertyPut) access = kPut;
  if (!(m->access & access)) return Answer(kMemberNotFound);
  // A property put carries its single value as a named argument with the id kDispIdPropertyPut, as
  // IDispatch asks; "named(-3)" in the log is that id.
  if (access == kPut && (args.size() != 1 || named.size() != 1 || named[0] != kDispIdPropertyPut)) {
    return Answer(kBadParamCount);
  }
  if (access != kPut && !named.empty()) return Answer(kNoNamedArgs);

  if (words_[index].script.blocking.count(member)) {
    // The current count is noted before the wait, so if unblocks_ is 2 here the call goes on when
    // it becomes 3. Announcing the member in blocked_now_ wakes WaitBlocked. Quit or Terminate
    // also ends the wait, and the call then answers kServerUnavailable.
    const std::uint64_t seen = unblocks_;
    blocked_now_.insert(member);
    cv_.notify_all();
    cv_.wait(lock, [&] { return unblocks_ != seen || gone(); });
    blocked_now_.erase(member);
    if (gone()) return Answer(kServerUnavailable);
  }
  Word& w = words_[index];
  // A scripted failure comes before an empty answer and before the member's work, so the state
  // stays as it was. The exception record is filled in only for kDispEException.
  if (const auto f = w.script.failures.find(member); f != w.script.failures.end()) {
    InvokeOutcome out = Answer(f->second.hr);
    if (f->second.hr == kDispEException) {
      out.exception.source = u"Word";
      out.exception.description = base::Utf8ToUtf16(f->second.description);
      out.exception.help_file = u"help";
      out.exception.scode = f->second.scode;
    }
    return out;
  }
  if (w.script.answer_empty.count(member)) return Answer(Variant());

  FakeWordState& s = w.state;
  if (member == "Visible") {
    if (args[0].Type() != VarType::Bool) return Answer(kTypeMismatch);
    s.visible = args[0].Int() != 0;
  } else if (member == "DisplayAlerts") {
    if (args[0].Type() != VarType::I4) return Answer(kTypeMismatch);
    s.display_alerts = args[0].Int();
  } else if (member == "Documents") {
    return Answer(Hand(w.documents));
  } else if (member == "Quit") {
    s.quit = true;
    // Wakes calls blocked on this instance, which then find it gone.
    cv_.notify_all();
  } else if (member == "Caption") {
    if (access == kGet) return Answer(w.script.caption_not_text ? Variant::I4(0) : Variant::Bstr(s.caption));
    if (args[0].Type() != VarType::Bstr) return Answer(kTypeMismatch);
    s.caption = args[0].Text();
    // The search count belongs to the caption, so window_after_looks starts anew for the new
    // title.
    w.looks = 0;
  } else if (member == "ActiveWindow") {
    return Answer(Hand(w.window));
  } else if (member == "Activate") {
    s.activated = true;
  } else if (member == "Build") {
    return Answer(Variant::Bstr(u"1.0"));
  } else if (member == "Open") {
    const auto path = FirstText(args);
    if (!path) return Answer(kTypeMismatch);
    s.opened.push_back(*path);
    // Added on top of the scripted number: with open_documents 2, Count answers 3 after one Open.
    // Each Open or Add hands out a new Document object with this instance's index.
    ++w.script.open_documents;
    return Answer(Hand(NewObject("Document", index)));
  } else if (member == "Add") {
    ++s.documents_added;
    ++w.script.open_documents;
    return Answer(Hand(NewObject("Document", index)));
  } else if (member == "Count") {
    return Answer(Variant::I4(w.script.open_documents));
  } else if (member == "SaveAs2") {
    const auto path = FirstText(args);
    if (!path) return Answer(kTypeMismatch);
    // Arguments arrive last first, so the second parameter is the one before the back.
    // SaveAs2(path, 17) comes as {17, path}: size 2, format at index 0, path at index 1.
    const Variant* format = args.size() >= 2 ? &args[args.size() - 2] : nullptr;
    const bool pdf = format && format->Type() == VarType::I4 && format->Int() == 17;
    // Really writes a small file at the path, so the caller can read back an output whose first
    // bytes show whether the PDF format was asked for.
    std::ofstream(*path, std::ios::binary) << (pdf ? "%PDF-1.7\n%%EOF\n" : "not a pdf");
    s.saved.push_back(*path);
  } else if (member == "Selection") {
    return Answer(Hand(w.selection));
  } else if (member == "PasteAndFormat" || member == "Paste") {
    ++s.pastes;
  }
  return Answer(Variant());
}

std::vector<std::uint32_t> FakeWindowsAndProcesses::ProcessIdsNamed(std::string_view name) {
  std::lock_guard lock(world_.mu_);
  world_.Log("Processes " + std::string(name));
  // A set, because scripts may give two instances the same pid; the ids come out once each, in
  // ascending order.
  std::set<std::uint32_t> ids;
  for (const auto& [pid, n] : world_.other_processes_) {
    if (n == name) ids.insert(pid);
  }
  if (name == "WINWORD") {
    for (const auto& w : world_.words_) {
      if (!w.state.killed && !w.state.quit) ids.insert(w.state.pid);
    }
  }
  return {ids.begin(), ids.end()};
}

WindowHandle FakeWindowsAndProcesses::FindTopLevelWindow(std::u16string_view window_class, std::u16string_view title) {
  std::lock_guard lock(world_.mu_);
  world_.Log("FindWindow " + base::Utf16ToUtf8(window_class) + " \"" + base::Utf16ToUtf8(title) + "\"");
  if (window_class != u"OpusApp") return 0;
  for (std::size_t i = 0; i < world_.words_.size(); ++i) {
    auto& w = world_.words_[i];
    if (w.state.killed || w.state.quit || w.state.caption != title) continue;
    // Counts a search even when the window stays hidden. With window_after_looks 2 the counts 1
    // and 2 find nothing and the third search succeeds; with 0 the first one does.
    ++w.looks;
    // The handle is 0x1000 plus the index, which WindowProcessId turns back. The offset keeps
    // instance 0 apart from 0, the answer for no window.
    if (w.script.window_after_looks >= 0 && w.looks > w.script.window_after_looks) return 0x1000 + i;
  }
  return 0;
}

std::uint32_t FakeWindowsAndProcesses::WindowProcessId(WindowHandle window) {
  std::lock_guard lock(world_.mu_);
  const std::size_t i = window - 0x1000;
  // The lower bound is tested before the index is used, since the subtraction above means nothing
  // for a smaller handle. An unknown handle gives pid 0.
  const std::uint32_t pid = window >= 0x1000 && i < world_.words_.size() ? world_.words_[i].state.pid : 0;
  world_.Log("WindowProcessId " + std::to_string(pid));
  return pid;
}

std::optional<ProcessToken> FakeWindowsAndProcesses::OpenForTerminate(std::uint32_t pid) {
  std::lock_guard lock(world_.mu_);
  world_.Log("OpenProcess " + std::to_string(pid));
  for (const auto& w : world_.words_) {
    // Only live Word instances can be opened; pids from AddProcess give nullopt. The token is the
    // pid itself, which Terminate and Close rely on.
    if (w.state.pid == pid && !w.state.killed && !w.state.quit && w.script.process_opens) {
      world_.open_handles_.insert(pid);
      return pid;
    }
  }
  return std::nullopt;
}

bool FakeWindowsAndProcesses::Terminate(ProcessToken process, std::uint32_t exit_code) {
  std::lock_guard lock(world_.mu_);
  world_.Log("TerminateProcess " + std::to_string(process) + " " + std::to_string(exit_code));
  bool ended = false;
  // Ends each live instance with this pid, as scripts may let several share one process. False
  // means that none was left to end.
  for (auto& w : world_.words_) {
    if (w.state.pid == process && !w.state.killed && !w.state.quit) {
      w.state.killed = true;
      ended = true;
    }
  }
  // Lets calls blocked in an ended instance return kServerUnavailable.
  world_.cv_.notify_all();
  return ended;
}

void FakeWindowsAndProcesses::Close(ProcessToken process) {
  std::lock_guard lock(world_.mu_);
  world_.Log("CloseHandle " + std::to_string(process));
  world_.open_handles_.erase(process);
}

void FakeWindowsAndProcesses::Sleep(std::chrono::milliseconds pause) {
  std::lock_guard lock(world_.mu_);
  world_.Log("Sleep " + std::to_string(pause.count()) + "ms");
}

}  // namespace orv::testing
