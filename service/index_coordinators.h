#pragma once
// What the service asks of the three index coordinators and of the product updater: busy tests,
// the rebuild check after a settled database change, idle-resource release, the last build cause
// and the diagnostics line. The subsystems implement these; until they exist the NotBuilt stand-ins
// answer honestly (never busy, nothing rebuilt, nothing recorded, "not built").
#include <optional>
#include <string>

#include "schema/common_records.h"

namespace orv::service {

class FullTextIndexCoordinator {
 public:
  virtual ~FullTextIndexCoordinator() = default;
  // A build runs, search sessions are open, or searches are counted as running.
  virtual bool IsBusy() const = 0;
  // True when it started a rebuild because the database's stamp no longer matches the index.
  virtual bool RebuildIfDbChanged() = 0;
  virtual bool ReleaseIdleResources() = 0;
  virtual std::optional<schema::IndexBuildReason> LastBuildReason() const = 0;
  virtual std::string DescribeResidentState() const = 0;
};

class CatalogIndexCoordinator {
 public:
  virtual ~CatalogIndexCoordinator() = default;
  // From the start of a catalog build to its end.
  virtual bool Indexing() const = 0;
  virtual bool RebuildIfDbChanged() = 0;
  // Releases the idle reader; catches and logs its own errors.
  virtual void ReleaseIdleResources() = 0;
  virtual std::optional<schema::IndexBuildReason> LastBuildReason() const = 0;
  virtual std::string DescribeResidentState() const = 0;
};

class LocalFileIndexCoordinator {
 public:
  virtual ~LocalFileIndexCoordinator() = default;
  virtual bool IsBusy() const = 0;
  virtual bool ReleaseIdleResources() = 0;
  virtual std::optional<schema::IndexBuildReason> LastBuildReason() const = 0;
  virtual std::string DescribeResidentState() const = 0;
};

// The product updater as owner tracking sees it.
class UpdaterAccess {
 public:
  virtual ~UpdaterAccess() = default;
  // Wakes the updater service for a check (an owner registered).
  virtual void RequestCheck() = 0;
  // An update pass is running.
  virtual bool PassRunning() const = 0;
};

class NotBuiltFullTextIndex : public FullTextIndexCoordinator {
 public:
  bool IsBusy() const override { return false; }
  bool RebuildIfDbChanged() override { return false; }
  bool ReleaseIdleResources() override { return false; }
  std::optional<schema::IndexBuildReason> LastBuildReason() const override { return std::nullopt; }
  std::string DescribeResidentState() const override { return "not built"; }
};

class NotBuiltCatalogIndex : public CatalogIndexCoordinator {
 public:
  bool Indexing() const override { return false; }
  bool RebuildIfDbChanged() override { return false; }
  void ReleaseIdleResources() override {}
  std::optional<schema::IndexBuildReason> LastBuildReason() const override { return std::nullopt; }
  std::string DescribeResidentState() const override { return "not built"; }
};

class NotBuiltLocalFileIndex : public LocalFileIndexCoordinator {
 public:
  bool IsBusy() const override { return false; }
  bool ReleaseIdleResources() override { return false; }
  std::optional<schema::IndexBuildReason> LastBuildReason() const override { return std::nullopt; }
  std::string DescribeResidentState() const override { return "not built"; }
};

// No updater yet: a check request is noted in the log and nothing runs.
class NotBuiltUpdater : public UpdaterAccess {
 public:
  void RequestCheck() override;
  bool PassRunning() const override { return false; }
};

}  // namespace orv::service
