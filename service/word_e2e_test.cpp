// End-to-end: document conversion for "openLocalFile" and the Word requests over the real socket. PDFs come from
// the headless office suite; where it is not installed those cases skip with a message.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/process_info.h"
#include "schema/hebrew_books_records.h"
#include "schema/local_file_records.h"
#include "schema/word_records.h"
#include "testing/docx_package_builder.h"
#include "testing/eventually.h"
#include "testing/odt_package_builder.h"
#include "testing/rpc_client.h"
#include "testing/service_process.h"
#include "word/aot_word_converter.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using namespace schema;
using testing::RpcClient;

// Returns the file's bytes unchanged. A file that cannot be opened gives an empty string, so the
// content checks fail without an exception.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each test starts its own service process and talks to it through a client; the helpers write
// source documents under the service's root and look up what the conversion left in the cache.
class WordEndToEnd : public ::testing::Test {
 protected:
  std::unique_ptr<testing::ServiceProcess> Start(bool word_off) {
    testing::ServiceOptions options;
    options.executable = ORV_EXE_PATH;
    // Set only when Word should be off; otherwise this code adds no setting for it to the options.
    if (word_off) options.env["ORV_DISABLE_WORD"] = "1";
    // Export pages and office-suite runs go to the runtime folder: the test's own, never the user's.
    options.env["XDG_RUNTIME_DIR"] = runtime_.path().string();
    return std::make_unique<testing::ServiceProcess>(options);
  }
  static std::string Docx(const fs::path& p) {
    // The paragraph is outside ASCII, so finding it again in the converted page shows that the
    // text came through the encoding steps intact.
    testing::DocxPackageBuilder().Paragraph("\u05E9\u05DC\u05D5\u05DD").WriteTo(p);
    return p.string();
  }
  static std::string Text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // Returns the inner result; a failed conversion shows in its Error field, which the tests check
  // themselves.
  static OpenLocalFileResult Open(const RpcClient& client, const std::string& path) {
    return RpcClient::ResultOf<OpenLocalFileResult>(client.Call("openLocalFile", OpenLocalFileArgs{path}));
  }
  // The cache file of the source: its stem, "-", then the stamp.
  static std::vector<fs::path> Cached(const testing::ServiceProcess& service, const std::string& stem) {
    std::vector<fs::path> found;
    std::error_code ec;
    // With the error code, a cache folder that does not exist yet gives an empty list instead of
    // an exception.
    for (const auto& e : fs::directory_iterator(service.Root() / "data" / "convert-cache", ec)) {
      // The dash keeps a stem from matching longer names: "book" finds "book-1.html" but not
      // "bookmark-1.html".
      if (e.path().filename().string().starts_with(stem + "-")) found.push_back(e.path());
    }
    return found;
  }

  testing::TempDir runtime_;
};

TEST_F(WordEndToEnd, WordOffServesTheDocxAsHtmlAndWordRequestsAnswerNotInstalled) {
  auto service = Start(true);
  RpcClient client(service->PipeName());
  const auto result = Open(client, Docx(service->Root() / "book.docx"));
  EXPECT_FALSE(result.Error) << *result.Error;
  EXPECT_TRUE(result.FileName.ends_with(".html")) << result.FileName;
  EXPECT_FALSE(result.FolderHandle.empty());
  const auto cached = Cached(*service, "book");
  // Exactly one entry: a leftover partial file named with the same stem would make the count two.
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_NE(Read(cached[0]).find("\u05E9\u05DC\u05D5\u05DD"), std::string::npos);

  const auto exported = RpcClient::ResultOf<ExportToWordResult>(
      client.Call("exportToWord", ExportToWordArgs{"<p>x</p>", "t", "req-1"}));
  EXPECT_FALSE(exported.Ok);
  EXPECT_FALSE(exported.Cancelled);
  EXPECT_EQ(exported.Error, word::AotWordConverter::kNotInstalled);
  const auto pasted = RpcClient::ResultOf<PasteIntoWordResult>(client.Call("pasteIntoWord"));
  EXPECT_EQ(pasted.Error, word::AotWordConverter::kNotInstalled);
  // Empty HTML gets its own error even with Word off, so that check has to come before the one for
  // Word.
  const auto no_html =
      RpcClient::ResultOf<ExportToWordResult>(client.Call("exportToWord", ExportToWordArgs{"", "t", "req-1"}));
  EXPECT_EQ(no_html.Error, "No HTML to export.");
  EXPECT_FALSE(RpcClient::ResultOf<CancelWordExportResult>(
                   client.Call("cancelWordExport", CancelWordExportArgs{"unknown"}))
                   .Ok);
}

TEST_F(WordEndToEnd, TheOfficeSuiteMakesPdfsAndCancellationEndsItsProcessGroup) {
  // Checked before the service starts, so a machine without the suite skips the whole test,
  // cancellation included.
  if (!platform::ChildProcess::FindOnPath("soffice")) GTEST_SKIP() << "soffice (libreoffice-writer-nogui) is not installed";
  auto service = Start(false);
  RpcClient client(service->PipeName());
  const fs::path root = service->Root();
  fs::copy_file(fs::path(ORV_SOURCE_DIR) / "testing/doc/fixtures/lists.doc", root / "lists.doc");
  testing::OdtPackageBuilder odt;
  odt.Body = "<text:p>odt text</text:p>";
  odt.Manifest = std::vector<testing::OdtManifestEntry>{{"/", "application/vnd.oasis.opendocument.text"},
                                                       {"content.xml", "text/xml"},
                                                       {"styles.xml", "text/xml"},
                                                       {"meta.xml", "text/xml"}};
  odt.BuildTo(root / "sheet.odt");
  fs::copy_file(fs::path(ORV_SOURCE_DIR) / "testing/doc/fixtures/notes-and-bookmarks.docx", root / "book.docx");
  // The stems all differ, so each source can expect exactly one cache file of its own. The .docx
  // is here too, because with the suite present it becomes a PDF and not HTML.
  const std::vector<std::string> sources = {(root / "lists.doc").string(), (root / "book.docx").string(),
                                            (root / "sheet.odt").string(),
                                            Text(root / "letter.rtf", "{\\rtf1\\ansi hello}")};
  for (const auto& source : sources) {
    const auto result = Open(client, source);
    ASSERT_FALSE(result.Error) << source << ": " << *result.Error << "\n" << service->Output();
    EXPECT_TRUE(result.FileName.ends_with(".pdf")) << result.FileName << "\n" << service->Output();
    const auto cached = Cached(*service, fs::path(source).stem().string());
    ASSERT_EQ(cached.size(), 1u) << source;
    // Looks at the content as well as the name: a PDF starts with these five characters.
    EXPECT_EQ(Read(cached[0]).substr(0, 5), "%PDF-") << source;
  }

  // A cancelled conversion answers Cancelled, and leaves no process of its group.
  const std::string slow = Text(root / "cancel-me.rtf", "{\\rtf1\\ansi cancel me}");
  // The call blocks until the conversion ends, so it runs on another thread with its own client.
  // If an assertion leaves the test early, the future's destructor waits for the call while the
  // service and the path, declared earlier, still exist.
  auto open = std::async(std::launch::async, [&] { return Open(RpcClient(service->PipeName()), slow); });
  // A child's pid that later serves as a group id, which relies on the child leading its own
  // group. Signal 0 sent to the negated id delivers nothing and only tells whether the group still
  // has members.
  pid_t group = 0;
  ASSERT_TRUE(testing::Eventually(
      [&] {
        for (pid_t pid : platform::ListProcesses()) {
          // The earlier conversions have been answered by now, so a child of the service is taken
          // to be the new one; if there are several, the last one listed is kept.
          if (platform::ParentPidOf(pid) == service->Pid()) group = pid;
        }
        return group != 0;
      },
      "a conversion to start"));
  bool cancelled = false;
  // A cancel may be answered with false when it does not find the conversion running, so it is
  // repeated until one is accepted, at most 1000 times.
  for (int i = 0; i < 1000 && !cancelled; ++i) {
    cancelled = RpcClient::ResultOf<HbDeleteLocalResult>(client.Call("cancelConversion", OpenLocalFileArgs{slow})).Ok;
  }
  EXPECT_TRUE(cancelled);
  const auto result = open.get();
  EXPECT_TRUE(result.Cancelled);
  EXPECT_FALSE(result.Error);
  // SIGKILL went to the whole group; its last members may take a moment to be gone.
  EXPECT_TRUE(testing::Eventually([&] { return kill(-group, 0) == -1; }, "the conversion's group to end"));
  // A cancelled conversion must leave neither a finished file nor a partial one under this stem.
  EXPECT_TRUE(Cached(*service, "cancel-me").empty());
}

}  // namespace
}  // namespace orv::service
