#include "core/library/user_annotation_db_carry_over.h"

#include <filesystem>

#include "base/ascii_text.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"
#include "core/library/user_annotation_store.h"

namespace orv::library {
UserAnnotationDbCarryOverResult UserAnnotationDbCarryOver::CopyIfDestinationMissing(
    const std::string& current_seforim_db_path, const std::string& new_seforim_db_path) {
  if (base::IsBlank(current_seforim_db_path) || base::IsBlank(new_seforim_db_path)) return {};
  const std::string source = UserAnnotationStore::DeriveDatabasePath(current_seforim_db_path);
  const std::string target = UserAnnotationStore::DeriveDatabasePath(new_seforim_db_path);
  // Paths compare byte for byte: on this file system two spellings that differ in case are two places.
  if (source == target) return {};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec)) return {};
  if (std::filesystem::exists(target, ec) || ec) return {};
  const auto folder = std::filesystem::path(target).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder);
  // A plain file copy would leave behind committed changes that still sit in the "-wal" file;
  // VACUUM INTO writes a complete snapshot and refuses an existing, non-empty target.
  auto conn = SqliteConnectionFactory::OpenUserData(source);
  SqliteStatement st(conn.Get(), "VACUUM INTO @target");
  st.Bind("@target", target);
  st.Run();
  UserAnnotationStore::MakeFilesPrivate(target);
  return {true, source, target};
}

}  // namespace orv::library
