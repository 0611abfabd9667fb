#include "service/data_host.h"

#include "core/downloads/seforim_library_staged_database.h"
#include "core/library/app_file_locator.h"
#include "core/library/seforim_db_library_switcher.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/user_annotation_db_carry_over.h"
#include "platform/file_picker.h"
#include "search/fts_log.h"
#include "platform/http_client.h"
#include "service/catalog_ops.h"
#include "service/catalog_toc_indexing_starter.h"
#include "service/db_change_watcher_service.h"
#include "platform/local_socket.h"
#include "service/dispatcher.h"
#include "service/fts_indexing_starter.h"
#include "service/fts_ops.h"
#include "service/full_text_search_service.h"
#include "service/hebrew_books_catalog_update_service.h"
#include "service/hebrew_books_ops.h"
#include "service/hebrew_books_service.h"
#include "service/host_control_ops.h"
#include "service/host_ops.h"
#include "service/http_host_server.h"
#include "service/http_ops.h"
#include "service/idle_memory_trimmer.h"
#include "service/index_coordinators.h"
#include "service/library_download_ops.h"
#include "service/library_ops.h"
#include "service/local_file_index_service.h"
#include "service/local_file_indexing_starter.h"
#include "service/local_file_ops.h"
#include "service/local_folder_ops.h"
#include "service/operation_table.h"
#include "service/owner_ops.h"
#include "service/owner_registry.h"
#include "service/pipe_server.h"
#include "service/ready_line.h"
#include "service/seforim_library_download_service.h"
#include "service/shared_background_service.h"
#include "service/trimmer_diagnostics_sources.h"
#include "service/update_ops.h"
#include "service/updater.h"
#include "service/updater_service.h"
#include "service/user_data_privacy.h"
#include "service/user_data_ops.h"
#include "service/viewer_ops.h"
#include "service/word_conversion_service.h"
#include "service/word_ops.h"
#include "viewer/doc/doc_binary_windowed_document.h"
#include "viewer/docx/docx_windowed_document.h"
#include "viewer/docx_html/docx_preset_fallback.h"
#include "viewer/odt/odt_package.h"
#include "viewer/odt/odt_windowed_document.h"
#include "viewer/rtf/rtf_windowed_document.h"
#include "viewer/text/markup_windowed_document.h"

namespace orv::service {

// The viewer's format opens: every format of the opener's table has its slot filled here.
viewer::WordDocumentFormats ProductViewerFormats() {
  viewer::WordDocumentFormats formats;
  viewer::MarkupWindowedDocument::Register(formats);  // OpenText (plain text), DocumentTitle
  viewer::RtfWindowedDocument::Register(formats);     // OpenRtf
  formats.IsOpenDocumentTextPackage = &viewer::OdtPackage::IsOpenDocumentTextPackage;
  formats.IsFlatOpenDocumentText = &viewer::OdtPackage::IsFlatOpenDocumentText;
  viewer::OdtWindowedDocument::Register(formats);        // OpenOdt
  viewer::DocBinaryWindowedDocument::Register(formats);  // OpenDoc
  viewer::DocxWindowedDocument::Register(formats);       // OpenDocx
  return formats;
}

// OfficeArt shape types without geometry of their own draw from the matching DrawingML preset.
void InstallViewerDrawingServices() { viewer::DocxPresetFallback::Install(); }

std::unique_ptr<Host> BuildDataHost(const std::vector<std::string>& args, const DataHostOptions& options) {
  InstallViewerDrawingServices();
  // Before anything opens the library, so the staged file can replace it, and a patch that a crash
  // interrupted is rolled back before any read-only connection meets its journal.
  downloads::SeforimLibraryStagedDatabase::PromoteIfStaged();
  downloads::SeforimLibraryStagedDatabase::RollBackInterruptedPatch();
  downloads::SeforimLibraryStagedDatabase::RemoveInterruptedWork();

  // The user's own data is that user's alone, also where an older copy or another program left it open; the data
  // root is made now, so that the full-text engine's own log, which lives there, loses no first lines.
  {
    const UserDataPlaces places = CurrentUserDataPlaces();
    SecureUserData(places, base::Logger("DataHost"));
    search::FtsLog::SetFolder(places.data_root);
  }

  auto host = std::make_unique<Host>();
  ApplicationLifetime& lifetime = host->Lifetime();
  // No statement, a client's or a build's, may outlive the stop.
  host->OnStopping([] { library::SqliteConnectionFactory::InterruptRunning(); });

  auto access = host->Hold(std::make_shared<platform::PeerAccessPolicy>());
  auto ops = std::make_shared<OperationTable>();
  RegisterHostOps(*ops, lifetime);
  // The singletons in their order; those whose subsystem is not built yet are named where they go.
  // 1 the shared HTTP client: every component that downloads uses this one.
  auto http = host->Hold(std::make_shared<const platform::HttpClient>());
  // 2 LocalFileIndexService: its coordinator.
  auto local_file_index = host->Hold(std::make_shared<LocalFileIndexService>());
  std::shared_ptr<LocalFileIndexCoordinator> local_files = local_file_index;
  RegisterLocalFileOps(*ops, local_file_index);
  // 3 HebrewBooksService: the scan downloads (its operations need the file grants, below).
  auto hebrew_books = host->Hold(std::make_shared<HebrewBooksService>(http));
  // 4 DictionaryService and 9 UserSettingsService are made with their operations below.
  // 5 SeforimDbService: the seforim library reads; the facade resolves the library once, here.
  auto seforim = host->Hold(std::make_shared<SeforimDbService>());
  RegisterLibraryOps(*ops, seforim);
  // 6 SearchExpansionService: the related-form expander the full-text coordinator rewrites queries with.
  auto expansion = host->Hold(std::make_shared<SearchExpansionService>());
  // 7 FullTextSearchService and 8 CatalogTocSearchService: their coordinators.
  auto full_text_search = host->Hold(std::make_shared<FullTextSearchService>(*expansion));
  std::shared_ptr<FullTextIndexCoordinator> full_text = full_text_search;
  RegisterFullTextOps(*ops, full_text_search);
  auto catalog_toc = host->Hold(std::make_shared<CatalogTocSearchService>());
  std::shared_ptr<CatalogIndexCoordinator> catalog = catalog_toc;
  RegisterCatalogOps(*ops, catalog_toc);
  // The dictionary, the user's annotations and the substring search over line ranges, whose candidate
  // lines come from the full-text index once it can answer.
  RegisterUserDataOps(*ops, {seforim, full_text_search, host->Hold(std::make_shared<DictionaryService>()),
                             host->Hold(std::make_shared<UserSettingsService>()), local_file_index, catalog_toc});
  auto dispatcher = host->Hold(std::make_shared<const Dispatcher>(ops));
  if (options.bound_user) access->Allow(*options.bound_user);
  if (options.dispatcher_out) *options.dispatcher_out = dispatcher;

  // Jobs that defer an owner-driven stop, in the order they are asked; each is filled in by its
  // subsystem's composition as it exists.
  // 15 Updater: owner registrations request its checks; a pass is the busy job "update check".
  auto product_updater = host->Hold(std::make_shared<Updater>(UpdaterOptions{.log = nullptr, .http = http}));
  std::shared_ptr<UpdaterAccess> updater = product_updater;
  RegisterUpdateOps(*ops, product_updater, {options.service_mode, nullptr, nullptr});
  // The library downloader (its background service runs below); a job is the busy job "library download".
  auto library_downloads = host->Hold(std::make_shared<SeforimLibraryDownloadService>(
      http, lifetime, options.library_downloads ? *options.library_downloads : SeforimLibraryDownloadServiceOptions{}));
  RegisterLibraryDownloadOps(*ops, library_downloads);
  // The catalogue walk's background service runs below; a pass is the busy job "HebrewBooks catalog walk".
  auto catalog_walk = host->Hold(std::make_shared<HebrewBooksCatalogUpdateService>(http));
  std::vector<BusyJob> busy_jobs = {{"full-text index", [full_text] { return full_text->IsBusy(); }},
                                    {"catalog index", [catalog] { return catalog->Indexing(); }},
                                    {"local-file index", [local_files] { return local_files->IsBusy(); }},
                                    {"update check", [updater] { return updater->PassRunning(); }},
                                    {"HebrewBooks catalog walk", [catalog_walk] { return catalog_walk->Busy(); }},
                                    {"library download", [library_downloads] { return library_downloads->IsBusy(); }}};
  // 14 OwnerRegistry.
  auto owners = host->Hold(std::make_shared<OwnerRegistry>(lifetime, busy_jobs, [updater] { updater->RequestCheck(); }));
  RegisterOwnerOps(*ops, *owners);

  // The library choice, the update switch and the index build causes. The switcher carries the
  // user's annotations database over to a newly chosen library.
  auto switcher = host->Hold(std::make_shared<const library::SeforimDbLibrarySwitcher>(
      [](const std::string& current, const std::string& next) -> std::optional<std::pair<std::string, std::string>> {
        const auto r = library::UserAnnotationDbCarryOver::CopyIfDestinationMissing(current, next);
        if (!r.Copied) return std::nullopt;
        return std::pair(r.SourcePath.value_or(""), r.TargetPath.value_or(""));
      }));
  // The desktop dialogs: one file picker (its gate shared by every open-file dialog) and one folder picker.
  auto file_picker = host->Hold(std::make_shared<const platform::NativeFilePicker>());
  RegisterHostControlOps(*ops, {lifetime, seforim, switcher, file_picker, full_text, catalog, local_files});
  RegisterLocalFolderOps(*ops, {file_picker, host->Hold(std::make_shared<const platform::NativeFolderPicker>()), nullptr});
  // The idle trimmer: one instance for the diagnostics page and the host's start and stop.
  auto trimmer = host->Hold(std::make_shared<IdleMemoryTrimmer>(full_text, catalog, local_files, seforim));

  // The loopback HTTP host and its file grants; the host itself runs in console mode only.
  // 10 HttpHostState, 11 LocalFileGrants, 13 WordConversionService with the Word document renderer.
  auto http_state = host->Hold(std::make_shared<HttpHostState>());
  auto grants = host->Hold(std::make_shared<LocalFileGrants>());
  // 12 RoveDizIzurOpenDocuments: the viewer, which logs the blocks it shows as placeholders under "RoveDizIzur";
  // released with the host's singletons, which closes every open document.
  auto open_documents = host->Hold(std::make_shared<viewer::RoveDizIzurOpenDocuments>(
      options.viewer_formats.value_or(ProductViewerFormats()), viewer::RoveDizIzurOpenDocuments::DefaultIndexFolder(),
      base::Logger("RoveDizIzur").AsCallback()));
  RegisterViewerOps(*ops, open_documents);
  ViewerOpenFn viewer_open = [open_documents](const std::string& path, const std::optional<std::string>& open_id,
                                              std::stop_token cancel) {
    return OpenViewerDocument(*open_documents, path, open_id, std::move(cancel));
  };
  // The Word automation (its platform bindings, operations, gate and exporter), made once.
  auto word = host->Hold(std::make_shared<WordAutomation>());
  RegisterWordOps(*ops, std::shared_ptr<word::WordDocumentExporter>(word, &word->exporter));
  auto conversion = host->Hold(std::make_shared<WordConversionService>(
      base::Logger("WordConversion"),
      ProductWordRenderer(std::shared_ptr<word::AotWordConverter>(word, &word->converter))));
  DocumentRenderFn render = [conversion](const std::string& path, std::stop_token cancel) {
    return conversion->Renderer().RenderAsync(path, std::move(cancel));
  };
  RegisterHttpOps(*ops, {http_state, grants, host->Hold(std::make_shared<const platform::DesktopOpen>()),
                         options.service_mode, std::move(render), std::move(viewer_open),
                         [conversion](const std::string& path) { return conversion->Cancel(path); }});
  RegisterHebrewBooksOps(*ops, hebrew_books, grants);

  // The background services in their start order (stopped in reverse).
  auto ready = host->Hold(std::make_shared<ReadyLine>(options.service_mode ? nullptr : http_state));
  PipeServerOptions pipe_options;
  pipe_options.service_mode = options.service_mode;
  pipe_options.on_listening = [ready](const std::string& pipe) { ready->PipeListening(pipe); };
  if (options.pipe_endpoints) pipe_options.endpoints = std::move(*options.pipe_endpoints);
  pipe_options.adopted = options.pipe_connections;
  host->AddService(std::make_unique<PipeServer>(dispatcher, lifetime, access, std::move(pipe_options)));
  if (!options.service_mode) {
    host->AddService(std::make_unique<HttpHostServer>(
        dispatcher, http_state, grants,
        std::make_shared<TrimmerDiagnosticsSources>(full_text, catalog, local_files, trimmer),
        std::make_shared<const RoveDizIzurPictures>(open_documents)));
  }
  host->AddService(std::make_unique<SharedBackgroundService>(ready));
  host->AddService(std::make_unique<OwnerWatcher>(owners));
  host->AddService(std::make_unique<FtsIndexingStarter>(full_text_search));
  host->AddService(std::make_unique<CatalogTocIndexingStarter>(catalog_toc));
  host->AddService(std::make_unique<LocalFileIndexingStarter>(local_file_index));
  host->AddService(std::make_unique<SharedBackgroundService>(trimmer));
  host->AddService(std::make_unique<SharedBackgroundService>(catalog_walk));
  host->AddService(std::make_unique<SharedBackgroundService>(library_downloads));
  host->AddService(std::make_unique<DbChangeWatcherService>(full_text, catalog, lifetime));
  host->AddService(std::make_unique<UpdaterService>(product_updater));
  return host;
}

}  // namespace orv::service
