/*
 * Binds the local file operations' names to handlers that unpack the arguments, call the index
 * service and wrap its answer as a result record. Most handlers share the one service; the display
 * of paths works without it, from the process's title names.
 */
#include "service/local_file_ops.h"

#include <climits>

#include "core/localfiles/local_file_index_excluded_folders.h"
#include "core/localfiles/local_path_display.h"
#include "core/localfiles/torat_emet_names.h"
#include "schema/host_records.h"
#include "schema/local_file_records.h"
#include "schema/user_space_records.h"

namespace orv::service {

using schema::MsgPack;
using schema::RpcResponse;

// Handlers capture the shared pointer by value, so the service lives at least as long as they do.
void RegisterLocalFileOps(OperationTable& ops, std::shared_ptr<LocalFileIndexService> local_files) {
  ops.NoArgs("localFileIndexStatus", [local_files] { return local_files->GetIndexStatus(); });
  ops.Unary<schema::LocateDocumentsArgs>(
      "locateDocuments", [local_files](const schema::LocateDocumentsArgs& a, std::stop_token cancel) {
        // A Max of 7 gives 7, 0 gives 200 and -1 gives INT32_MAX; a large positive Max is passed
        // on uncapped.
        const std::int32_t limit = a.Max > 0 ? a.Max : a.Max == 0 ? 200 : INT32_MAX;
        return local_files->LocateAsync(a.Query.value_or(""), limit, std::move(cancel));
      });
  ops.NoArgs("locateDocumentsWarmup", [local_files] {
    local_files->Warmup();
    return schema::StartedResult{true};
  });
  ops.Add("resetVeltraneIndex", [local_files](const schema::RpcRequest&, std::stop_token cancel) {
    local_files->ReindexAsync(std::move(cancel));
    return RpcResponse::Ok(MsgPack::Ser(schema::ResetResult{true}));
  });
  ops.Unary<schema::DisplayLocalPathsArgs>("displayLocalPaths", [](const schema::DisplayLocalPathsArgs& a, auto) {
    return localfiles::LocalPathDisplay::Resolve(a.Paths, a.IsFolder, *localfiles::ToratEmetNames::ForProcess());
  });
  ops.NoArgs("getExcludedFolders",
             [local_files] { return schema::ExcludedFoldersResult{local_files->GetExcludedFolders(), std::nullopt}; });
  ops.Add("setExcludedFolders", [local_files](const schema::RpcRequest& req, std::stop_token) {
    // Decoding stands outside the try block, so malformed arguments are not answered as a failed
    // save.
    const auto args = MsgPack::De<schema::ExcludedFoldersArgs>(req.Args);
    const auto& folder = local_files->Coordinator().StoreFolder();
    try {
      // An absent list is saved as an empty one, which clears the exclusions.
      localfiles::LocalFileIndexExcludedFolders::Save(folder, args.Folders.value_or(std::vector<std::string>{}));
      // The answer is read back from the store instead of echoing the request, so the caller sees
      // what was kept.
      return RpcResponse::Ok(
          MsgPack::Ser(schema::ExcludedFoldersResult{localfiles::LocalFileIndexExcludedFolders::Load(folder), std::nullopt}));
    } catch (const std::exception& e) {
      // The list is loaded again here, so the caller gets the stored folders along with the error
      // text and not the ones it tried to save.
      const schema::ExcludedFoldersResult result{local_files->GetExcludedFolders(), e.what()};
      return RpcResponse::OkWithFailure(MsgPack::Ser(result), "setExcludedFolders", e);
    }
  });
}

}  // namespace orv::service
