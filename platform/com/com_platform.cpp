/*
 * Answers the automation on a machine without an object system: class lookups and server starts
 * fail with fixed codes, and an apartment is a per-thread count. Processes are real:
 * OpenForTerminate keeps a handle under a fresh token, by which Terminate and Close find it again
 * under mu_.
 */
#include "platform/com/com_platform.h"

#include <thread>

namespace orv::platform::com {
namespace {
thread_local int apartment_depth = 0;
}

HResult LinuxComPlatform::InitializeSta() {
  // The first call on a thread gives kSOk and raises the count to 1; a nested one gives kSFalse,
  // also a success that needs its own Uninitialize.
  return apartment_depth++ == 0 ? kSOk : kSFalse;
}

void LinuxComPlatform::Uninitialize() {
  if (apartment_depth > 0) --apartment_depth;
}

bool LinuxComPlatform::ThreadInitialized() { return apartment_depth > 0; }

HResult LinuxComPlatform::ClsidFromProgId(std::u16string_view, Clsid&) { return kCoEClassString; }

HResult LinuxComPlatform::CreateLocalServer(const Clsid&, Dispatch*& out) {
  out = nullptr;
  return kRegDbEClassNotReg;
}

HResult LinuxComPlatform::GetActiveObject(const Clsid&, Unknown*& out) {
  out = nullptr;
  return kMkEUnavailable;
}

Dispatch* LinuxComPlatform::QueryDispatch(Unknown* object) {
  auto* d = dynamic_cast<Dispatch*>(object);
  // The cast adds no reference, so the caller is given one of its own to release.
  if (d) d->AddRef();
  return d;
}

std::vector<std::uint32_t> LinuxProcesses::ProcessIdsNamed(std::string_view name) {
  std::vector<std::uint32_t> ids;
  for (pid_t pid : ListProcesses()) {
    if (const auto n = ProcessNameOf(pid); n && *n == name) ids.push_back(static_cast<std::uint32_t>(pid));
  }
  return ids;
}

std::optional<ProcessToken> LinuxProcesses::OpenForTerminate(std::uint32_t pid) {
  auto handle = ProcessHandle::Open(static_cast<pid_t>(pid));
  if (!handle) return std::nullopt;
  std::lock_guard lock(mu_);
  const ProcessToken token = next_++;
  opened_.emplace(token, std::move(*handle));
  return token;
}

bool LinuxProcesses::Terminate(ProcessToken process, std::uint32_t) {
  std::lock_guard lock(mu_);
  const auto it = opened_.find(process);
  return it != opened_.end() && it->second.Kill();
}

void LinuxProcesses::Close(ProcessToken process) {
  std::lock_guard lock(mu_);
  opened_.erase(process);
}

void LinuxProcesses::Sleep(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

}  // namespace orv::platform::com
