/*
 * Adapts the three index coordinators and the idle trimmer to the interface the diagnostics page
 * reads. Each call is forwarded at once and nothing is cached, so the page sees the state at the
 * moment it asks.
 */
#pragma once
// The diagnostics page's view of the index coordinators and the idle trimmer.
#include <memory>

#include "service/http_host_collaborators.h"
#include "service/idle_memory_trimmer.h"
#include "service/index_coordinators.h"

namespace orv::service {

class TrimmerDiagnosticsSources : public HttpDiagnosticsSources {
 public:
  // All four pointers must be non-null, as the methods dereference them without a check.
  TrimmerDiagnosticsSources(std::shared_ptr<FullTextIndexCoordinator> full_text,
                            std::shared_ptr<CatalogIndexCoordinator> catalog,
                            std::shared_ptr<LocalFileIndexCoordinator> local_files,
                            std::shared_ptr<IdleMemoryTrimmer> trimmer)
      : full_text_(std::move(full_text)), catalog_(std::move(catalog)), local_files_(std::move(local_files)),
        trimmer_(std::move(trimmer)) {}

  // The labels are fixed here, while the state next to each is queried anew on every call.
  std::vector<ResidentComponent> DiagComponents() const override {
    return {{"catalog TOC index", catalog_->DescribeResidentState()},
            {"full-text search", full_text_->DescribeResidentState()},
            {"local-file index", local_files_->DescribeResidentState()}};
  }
  bool FullTextBusy() const override { return full_text_->IsBusy(); }
  bool CatalogIndexing() const override { return catalog_->Indexing(); }
  TrimFigures TrimmerFigures() const override { return trimmer_->Figures(); }
  void Trim() override { trimmer_->Trim(); }

 private:
  // Ownership is shared, so the coordinators and the trimmer stay valid while this object exists.
  std::shared_ptr<FullTextIndexCoordinator> full_text_;
  std::shared_ptr<CatalogIndexCoordinator> catalog_;
  std::shared_ptr<LocalFileIndexCoordinator> local_files_;
  std::shared_ptr<IdleMemoryTrimmer> trimmer_;
};

}  // namespace orv::service
