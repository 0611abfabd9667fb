#include "service/data_host.h"

#include "core/downloads/seforim_library_staged_database.h"
#include "platform/local_socket.h"
#include "service/dispatcher.h"
#include "service/host_ops.h"
#include "service/http_host_server.h"
#include "service/http_ops.h"
#include "service/library_ops.h"
#include "service/operation_table.h"
#include "service/owner_ops.h"
#include "service/owner_registry.h"
#include "service/pipe_server.h"
#include "service/user_data_ops.h"

namespace orv::service {

std::unique_ptr<Host> BuildDataHost(const std::vector<std::string>& args, const DataHostOptions& options) {
  // Before anything opens the library, so the staged file can replace it.
  downloads::SeforimLibraryStagedDatabase::PromoteIfStaged();

  auto host = std::make_unique<Host>();
  ApplicationLifetime& lifetime = host->Lifetime();

  auto access = host->Hold(std::make_shared<platform::PeerAccessPolicy>());
  auto ops = std::make_shared<OperationTable>();
  RegisterHostOps(*ops, lifetime);
  // The seforim library reads; the facade resolves the library once, here.
  auto seforim = host->Hold(std::make_shared<SeforimDbService>());
  RegisterLibraryOps(*ops, seforim);
  // The dictionary, the user's annotations and the substring search over line ranges.
  RegisterUserDataOps(*ops, {seforim, host->Hold(std::make_shared<library::UnansweredLinesSearch>()),
                             host->Hold(std::make_shared<DictionaryService>()),
                             host->Hold(std::make_shared<UserSettingsService>())});
  auto dispatcher = host->Hold(std::make_shared<const Dispatcher>(ops));
  if (options.bound_user) access->Allow(*options.bound_user);
  if (options.dispatcher_out) *options.dispatcher_out = dispatcher;

  // Jobs that defer an owner-driven stop, in the order they are asked; each is filled in by its
  // subsystem's composition as it exists.
  std::vector<BusyJob> busy_jobs = {
      {"full-text index", nullptr}, {"catalog index", nullptr},          {"local-file index", nullptr},
      {"update check", nullptr},    {"HebrewBooks catalog walk", nullptr}, {"library download", nullptr}};
  auto owners = host->Hold(std::make_shared<OwnerRegistry>(lifetime, busy_jobs, nullptr));
  RegisterOwnerOps(*ops, *owners);

  // The loopback HTTP host and its file grants; the host itself runs in console mode only.
  auto http_state = host->Hold(std::make_shared<HttpHostState>());
  auto grants = host->Hold(std::make_shared<LocalFileGrants>());
  RegisterHttpOps(*ops, {http_state, grants, host->Hold(std::make_shared<const platform::DesktopOpen>()),
                         options.service_mode, nullptr, nullptr});

  host->AddService(std::make_unique<PipeServer>(dispatcher, lifetime, access));
  if (!options.service_mode) {
    host->AddService(std::make_unique<HttpHostServer>(dispatcher, http_state, grants,
                                                      std::make_shared<NotBuiltDiagnosticsSources>(),
                                                      std::make_shared<const NoViewerPictures>()));
  }
  host->AddService(std::make_unique<OwnerWatcher>(owners));
  return host;
}

}  // namespace orv::service
