/*
 * Keeps the named handlers in two separate maps, one for plain operations and one for streams,
 * which are filled by registration and then searched by name. A name must be unique within its own
 * map only; a second registration throws and the first handler stays. Lookups return a pointer to
 * the stored handler, or null for an unknown name.
 */
#include "service/operation_table.h"

#include <algorithm>
#include <stdexcept>

namespace orv::service {

void OperationTable::Add(const std::string& name, OpHandler handler) {
  if (!ops_.emplace(name, std::move(handler)).second) throw std::logic_error("Dispatcher: duplicate op " + name);
}

void OperationTable::AddStream(const std::string& name, StreamHandler handler) {
  if (!streams_.emplace(name, std::move(handler)).second) throw std::logic_error("Dispatcher: duplicate stream " + name);
}

const OpHandler* OperationTable::Find(const std::string& name) const {
  auto it = ops_.find(name);
  return it == ops_.end() ? nullptr : &it->second;
}

const StreamHandler* OperationTable::FindStream(const std::string& name) const {
  auto it = streams_.find(name);
  return it == streams_.end() ? nullptr : &it->second;
}

std::vector<OperationTable::Listed> OperationTable::List() const {
  std::vector<Listed> listed;
  auto add = [&](const std::string& name, bool stream) {
    const auto keys = argument_keys_.find(name);
    // nullopt marks a name with no recorded argument keys, as distinct from a recorded but empty
    // entry.
    listed.push_back({name, stream, keys == argument_keys_.end() ? std::nullopt : std::optional(keys->second)});
  };
  for (const auto& [name, handler] : ops_) add(name, false);
  for (const auto& [name, handler] : streams_) add(name, true);
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return listed;
}

}  // namespace orv::service
