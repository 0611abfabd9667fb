#include "service/operation_table.h"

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

}  // namespace orv::service
