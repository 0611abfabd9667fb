#pragma once
// Client-written statements against the user's annotations database, through the annotation store
// and its guard. The store is placed once, beside the seforim database chosen at start; its schema
// is created on first use (once per process; a failed attempt is retried by the next call).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/library/user_annotation_store.h"
#include "schema/value.h"

namespace orv::service {

class UserSettingsService {
 public:
  // Resolves the seforim database; without one there is no store.
  UserSettingsService();
  // The given store (or none), for tests.
  explicit UserSettingsService(std::optional<library::UserAnnotationStore> store);

  // Without a store: no rows and 0. Store errors (the guard's refusals too) pass on.
  std::vector<schema::ValueTable> QueryRows(const std::string& sql, const std::vector<schema::Value>& params);
  std::int64_t Execute(const std::string& sql, const std::vector<schema::Value>& params);

  // The value as the store binds it: nil, a 64-bit integer (flags as 0/1), a real (also an integer
  // above the signed 64-bit range), a text, bytes; arrays, maps and times as a text form.
  static schema::Value ToParameter(const schema::Value& value);
  static std::vector<schema::Value> ToParameters(const std::vector<schema::Value>& values);

 private:
  void EnsureInitialized();

  std::optional<library::UserAnnotationStore> store_;
  std::mutex init_mu_;  // serialises the one schema creation
  std::atomic<bool> initialized_{false};
};

}  // namespace orv::service
