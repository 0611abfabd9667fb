/*
 * Runs SQL text with typed parameters against an optional SQLite annotation store. The
 * constructors settle whether there is a store; the database schema waits for the first QueryRows
 * or Execute. Both calls take the same path: give an empty answer without a store, make sure of
 * the schema, then convert the parameters and hand the statement on. Nothing is caught on the way,
 * so a failure in the store reaches the caller.
 */
#include "service/user_settings_service.h"

#include <fmt/format.h>

#include "core/library/seforim_db_path_resolver.h"

namespace orv::service {
namespace {

bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

// A stable text form of a value that SQLite cannot take as it is.
std::string TextForm(const schema::Value& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(std::uint64_t u) const { return std::to_string(u); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const schema::Bytes& b) const {
      std::string hex;
      for (auto c : b) hex += fmt::format("{:02x}", c);
      return hex;
    }
    std::string operator()(const schema::ValueArray& a) const {
      std::string out = "[";
      // Recurses into nested values. Texts are not quoted, so the array 1, "a" gives [1,a], which
      // is not JSON and cannot be parsed back reliably.
      for (std::size_t i = 0; i < a.size(); ++i) out += (i ? "," : "") + TextForm(a[i]);
      return out + "]";
    }
    std::string operator()(const schema::ValueMap& m) const {
      std::string out = "{";
      for (std::size_t i = 0; i < m.size(); ++i) {
        out += (i ? "," : "") + TextForm(m[i].first) + ":" + TextForm(m[i].second);
      }
      return out + "}";
    }
    std::string operator()(const schema::Timestamp& t) const {
      // The nanoseconds are padded to nine digits: 5 ns after second 1700000000 gives
      // 1700000000.000000005, where an unpadded 5 would read as half a second.
      return fmt::format("{}.{:09}", t.Seconds, t.Nanoseconds);
    }
  };
  return std::visit(Visitor{}, value.v);
}

}  // namespace

UserSettingsService::UserSettingsService() {
  const auto path = library::SeforimDbPathResolver::Resolve().Path;
  // A missing or blank path leaves store_ empty, and the service then answers without touching a
  // database.
  if (path && !IsBlank(*path)) store_.emplace(library::UserAnnotationStore::DeriveDatabasePath(*path));
}

UserSettingsService::UserSettingsService(std::optional<library::UserAnnotationStore> store)
    : store_(std::move(store)) {}

// Requires a store. The first check spares later calls the lock; the second stops a thread that
// waited for the lock from creating the schema again. The flag is set after EnsureCreated returns,
// so an exception leaves it false and the next call tries again.
void UserSettingsService::EnsureInitialized() {
  if (initialized_) return;
  std::lock_guard lock(init_mu_);
  if (initialized_) return;
  store_->EnsureCreated();
  initialized_ = true;
}

schema::Value UserSettingsService::ToParameter(const schema::Value& value) {
  // Nil stays nil here; the text "null" comes from a nil inside an array or map.
  if (value.IsNil()) return {};
  if (const auto* b = std::get_if<bool>(&value.v)) return schema::Value(static_cast<std::int64_t>(*b ? 1 : 0));
  if (std::holds_alternative<std::int64_t>(value.v) || std::holds_alternative<double>(value.v) ||
      std::holds_alternative<std::string>(value.v) || std::holds_alternative<schema::Bytes>(value.v)) {
    return value;
  }
  // A double has 53 bits of precision, so large values are rounded: 18446744073709551615 becomes
  // 18446744073709551616.0.
  if (const auto* u = std::get_if<std::uint64_t>(&value.v)) return schema::Value(static_cast<double>(*u));
  return schema::Value(TextForm(value));
}

std::vector<schema::Value> UserSettingsService::ToParameters(const std::vector<schema::Value>& values) {
  std::vector<schema::Value> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(ToParameter(v));
  return out;
}

std::vector<schema::ValueTable> UserSettingsService::QueryRows(const std::string& sql,
                                                               const std::vector<schema::Value>& params) {
  if (!store_) return {};
  EnsureInitialized();
  return store_->Query(sql, ToParameters(params));
}

std::int64_t UserSettingsService::Execute(const std::string& sql, const std::vector<schema::Value>& params) {
  if (!store_) return 0;
  EnsureInitialized();
  return store_->Execute(sql, ToParameters(params));
}

}  // namespace orv::service
