#pragma once
// The service's facade over the local files index coordinator: the index chooses its own store folder (or the
// test folder's), the coordinator's log reaches the host logger, and the operations' calls are forwarded. It is
// also what owner tracking, the idle trimmer, diagnostics and "indexBuildReasons" see of the index.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/localfiles/local_file_index_coordinator.h"
#include "schema/local_file_records.h"
#include "service/index_coordinators.h"

namespace orv::service {

class LocalFileIndexService : public LocalFileIndexCoordinator {
 public:
  // The process's index. Warms the index library up on the calling (composing) thread first.
  LocalFileIndexService();
  explicit LocalFileIndexService(localfiles::LocalFileIndexCoordinatorOptions options);
  ~LocalFileIndexService() override;

  // The core levels as host levels (anything unknown is Information); the error goes along.
  static void Forward(const base::Logger& logger, localfiles::LocalFileIndexLogLevel level, const std::string& text,
                      const std::exception* error);

  localfiles::LocalFileIndexCoordinator& Coordinator() { return *coordinator_; }

  std::vector<std::string> GetExcludedFolders() const;
  schema::LocalFileIndexStatusResult GetIndexStatus() const { return coordinator_->GetIndexStatus(); }
  schema::LocateDocumentsResult LocateAsync(const std::string& query, std::int32_t limit, std::stop_token cancel) {
    return coordinator_->LocateAsync(query, limit, std::move(cancel));
  }
  void ReindexAsync(std::stop_token cancel) { coordinator_->ReindexAsync(std::move(cancel), "reindex requested"); }
  void Warmup() { coordinator_->Warmup(); }

  // LocalFileIndexCoordinator (the service's view)
  bool IsBusy() const override { return coordinator_->IsBusy(); }
  bool ReleaseIdleResources() override { return coordinator_->ReleaseIdleResources(); }
  std::optional<schema::IndexBuildReason> LastBuildReason() const override { return coordinator_->LastBuildReason(); }
  std::string DescribeResidentState() const override { return coordinator_->DescribeResidentState(); }

 private:
  base::Logger log_{"LocalFileIndexService"};
  std::unique_ptr<localfiles::LocalFileIndexCoordinator> coordinator_;  // after log_: it logs until destroyed
};

}  // namespace orv::service
