/*
 * Builds the index coordinator and joins its two outputs, notice lines and levelled log messages,
 * to one host logger. Both callbacks hold a pointer to this object, so the coordinator must stop
 * before the object's logger goes away.
 */
#include "service/local_file_index_service.h"

#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_index_excluded_folders.h"

namespace orv::service {

LocalFileIndexService::LocalFileIndexService() : LocalFileIndexService(localfiles::LocalFileIndexCoordinatorOptions{}) {}

LocalFileIndexService::LocalFileIndexService(localfiles::LocalFileIndexCoordinatorOptions options) {
  // The index library's lazily made statics are created here, on the composing thread, before any request or
  // build thread reaches them.
  localfiles::LocalFileIndex::WarmUp();
  // A caller's own notice handler is kept. The default has to be set here, before the options are
  // moved into the coordinator.
  if (!options.Index.Notice) {
    options.Index.Notice = [this](const std::string& line) {
      log_.Write(base::LogLevel::Information, "[LocalFileIndex] " + line, nullptr);
    };
  }
  auto bridge = [this](localfiles::LocalFileIndexLogLevel level, const std::string& text, const std::exception* error) {
    Forward(log_, level, text, error);
  };
  coordinator_ = std::make_unique<localfiles::LocalFileIndexCoordinator>(std::move(bridge), std::move(options));
}

// The coordinator goes first: its builds log until they have stopped.
LocalFileIndexService::~LocalFileIndexService() { coordinator_.reset(); }

void LocalFileIndexService::Forward(const base::Logger& logger, localfiles::LocalFileIndexLogLevel level,
                                    const std::string& text, const std::exception* error) {
  // The error pointer is passed through as it came, null included, and a level without a case of
  // its own is still logged.
  switch (level) {
    case localfiles::LocalFileIndexLogLevel::Debug:
      logger.Write(base::LogLevel::Debug, text, error);
      break;
    case localfiles::LocalFileIndexLogLevel::Warning:
      logger.Write(base::LogLevel::Warning, text, error);
      break;
    case localfiles::LocalFileIndexLogLevel::Error:
      logger.Write(base::LogLevel::Error, text, error);
      break;
    default:
      logger.Write(base::LogLevel::Information, text, error);
      break;
  }
}

std::vector<std::string> LocalFileIndexService::GetExcludedFolders() const {
  // The list is loaded on each call and not cached here, so a newly saved list shows at once.
  return localfiles::LocalFileIndexExcludedFolders::Load(coordinator_->StoreFolder());
}

}  // namespace orv::service
