/*
 * Runs the operations through a real dispatcher with encoded requests and files in a temporary
 * folder, while desktop commands are recorded instead of run. Build copies render_ and
 * viewer_open_ into the handlers, so a test sets them first and builds again after changing them.
 * The port state, the grants and the recorded commands belong to the fixture and carry over from
 * one Build to the next.
 */
#include "service/http_ops.h"

#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "schema/http_records.h"
#include "schema/local_file_records.h"
#include "schema/viewer_records.h"
#include "service/dispatcher.h"
#include "testing/rpc_client.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

using schema::MsgPack;
namespace fs = std::filesystem;

class HttpOpsTest : public ::testing::Test {
 protected:
  void Build(bool service_mode = false) {
    auto ops = std::make_shared<OperationTable>();
    // Reports success for each command, so the tests see the argument list without starting a
    // program.
    auto desktop = std::make_shared<const platform::DesktopOpen>([this](const std::vector<std::string>& argv) {
      commands_.push_back(argv);
      return platform::CommandOutcome{true, 0, ""};
    });
    // The last, empty member leaves cancel_conversion unset.
    RegisterHttpOps(*ops, {state_, grants_, desktop, service_mode, render_, viewer_open_, {}});
    dispatcher_ = std::make_unique<Dispatcher>(ops);
  }
  schema::RpcEnvelope Call(const std::string& op, const schema::Bytes& args, std::stop_token cancel = {}) {
    return MsgPack::De<schema::RpcEnvelope>(dispatcher_->DispatchAsync(testing::RpcClient::Request(op, args), cancel));
  }
  // Expects a successful envelope even for a refused path, since the refusal is in the result's
  // Error.
  schema::OpenLocalFileResult Open(const std::string& path) {
    const auto e = Call("openLocalFile", MsgPack::Ser(schema::OpenLocalFileArgs{path}));
    EXPECT_TRUE(e.Ok) << e.Error.value_or("");
    return MsgPack::De<schema::OpenLocalFileResult>(e.Result);
  }
  std::string Write(const std::string& relative, const std::string& bytes = "x") {
    const std::string path = root_ + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(path) << bytes;
    return path;
  }

  testing::TempDir dir_;
  // Canonical, because the tests compare full paths exactly and a symbolic link in the temporary
  // folder's path could make them differ. It must stay below dir_, as members are initialised in
  // the order of declaration.
  std::string root_ = fs::canonical(dir_.path()).string();
  std::shared_ptr<HttpHostState> state_ = std::make_shared<HttpHostState>();
  std::shared_ptr<LocalFileGrants> grants_ = std::make_shared<LocalFileGrants>();
  DocumentRenderFn render_;
  ViewerOpenFn viewer_open_;
  std::vector<std::vector<std::string>> commands_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(HttpOpsTest, GetHttpPortWaitsForThePortAndAnswersAtOnceInServiceMode) {
  Build();
  std::thread bind([this] {
    // The pause makes it likely that the call is already waiting when the port arrives; the answer
    // is the same if it is not, since the port is kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state_->CompletePort(4321);
  });
  const auto e = Call("getHttpPort", {});
  bind.join();
  ASSERT_TRUE(e.Ok);
  const auto port = MsgPack::De<schema::HttpPortResult>(e.Result);
  EXPECT_EQ(port.Port, 4321);
  EXPECT_EQ(port.Token, state_->Token());

  // The port is already set in state_ by now, so the refusal comes from service mode and not from
  // a missing port.
  Build(/*service_mode=*/true);
  const auto refused = Call("getHttpPort", {});
  EXPECT_FALSE(refused.Ok);
  EXPECT_EQ(refused.Error, "getHttpPort: no HTTP host in service mode");
}

TEST_F(HttpOpsTest, GetHttpPortEndsWhenTheRequestIsCancelled) {
  Build();
  std::stop_source cancel;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.request_stop();
  });
  // Nothing completes the port here, so only the stop request can end the wait.
  EXPECT_EQ(Call("getHttpPort", {}, cancel.get_token()).Error, "Cancelled.");
  stopper.join();
}

TEST_F(HttpOpsTest, OpenLocalFileGrantsTheServedFileAndAnHtmlFolder) {
  const std::string pdf = Write("a.pdf");
  const std::string html = Write("site/index.html");
  Write("site/manifest.json", "{}");
  const std::string docx = Write("b.docx");
  // The rendered copy goes to another folder than the document, which lets the checks below tell
  // the two folders apart.
  render_ = [&](const std::string& full, std::stop_token) {
    EXPECT_EQ(full, docx);
    return RenderedDocument{Write("cache/b.html"), true};
  };
  Build();

  const auto p = Open(pdf);
  EXPECT_EQ(p.FileName, "a.pdf");
  EXPECT_EQ(grants_->LookupFile(p.Handle), pdf);
  // A PDF gets a handle for the file alone; only an HTML name leads to a folder grant.
  EXPECT_EQ(p.FolderHandle, "");
  EXPECT_EQ(p.Error, std::nullopt);

  auto opened = [&](const std::string& folder, const std::string& name) -> std::optional<std::string> {
    const auto file = grants_->OpenInFolder(folder, name);
    return file ? std::optional(file->path) : std::nullopt;
  };
  const auto h = Open(html);
  EXPECT_EQ(h.FileName, "index.html");
  EXPECT_TRUE(h.IsZodizarAddin);
  EXPECT_EQ(opened(h.FolderHandle, "manifest.json"), root_ + "/site/manifest.json");

  const auto d = Open(docx);
  EXPECT_EQ(d.FileName, "b.html");
  EXPECT_EQ(grants_->LookupFile(d.Handle), root_ + "/cache/b.html");
  // Reaching a.pdf shows that the handle is for the folder of b.docx and not for "cache".
  EXPECT_EQ(opened(d.FolderHandle, "a.pdf"), pdf);  // the document's own folder

  EXPECT_EQ(Open(root_ + "/missing.pdf").Error, "file not found");
  EXPECT_EQ(Open("a.pdf").Error, "not an absolute path");
  // The file exists, so it is its type that is refused.
  EXPECT_EQ(Open(Write("c.exe")).Error, "file type not allowed");
}

TEST_F(HttpOpsTest, OpenLocalFileConversionFailuresAndCancellation) {
  const std::string docx = Write("b.docx");
  // The missing renderer is thrown inside the handler's try block, so it comes back as a result
  // with an error text and not as a failed envelope.
  Build();  // no renderer
  auto e = Call("openLocalFile", MsgPack::Ser(schema::OpenLocalFileArgs{docx}));
  EXPECT_TRUE(e.Ok);
  EXPECT_NE(e.Detail, std::nullopt);  // the success form that reports an exception
  EXPECT_EQ(MsgPack::De<schema::OpenLocalFileResult>(e.Result).Error, "openLocalFile: document conversion is not built");

  // Throws while the request's own token is not stopped, which the handler takes for a stop
  // through "cancelConversion".
  render_ = [](const std::string&, std::stop_token) -> RenderedDocument { throw base::OperationCancelled(); };
  Build();
  const auto cancelled = Open(docx);
  EXPECT_TRUE(cancelled.Cancelled);
  // The handler returns before it grants anything.
  EXPECT_EQ(cancelled.Handle, "");

  // The renderer throws the same exception, but this token is already stopped, so the handler
  // rethrows and the envelope itself fails.
  std::stop_source request;
  request.request_stop();
  EXPECT_EQ(Call("openLocalFile", MsgPack::Ser(schema::OpenLocalFileArgs{docx}), request.get_token()).Error,
            "Cancelled.");
}

TEST_F(HttpOpsTest, ShellOperationsCheckThePathFirst) {
  Build();
  // A space, a semicolon and a command substitution in the name: the path must arrive as one
  // unchanged argument, with no shell to interpret it.
  const std::string file = Write("a b;$(x).txt");
  auto result = [&](const std::string& op, const std::optional<std::string>& path) {
    const auto e = Call(op, MsgPack::Ser(schema::OpenInDefaultAppArgs{path}));
    EXPECT_TRUE(e.Ok);
    return MsgPack::De<schema::OpenInDefaultAppResult>(e.Result);
  };
  const auto opened = result("openFileInDefaultApp", file);
  EXPECT_TRUE(opened.Ok);
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0], (std::vector<std::string>{"xdg-open", file}));

  EXPECT_TRUE(result("revealFileInFolder", file).Ok);
  EXPECT_EQ(commands_[1][0], "dbus-send");

  // Emptied so that the last check proves that none of the refused paths led to a command.
  commands_.clear();
  EXPECT_EQ(result("openFileInDefaultApp", std::nullopt).Error, "empty path");
  EXPECT_EQ(result("revealFileInFolder", root_ + "/../x.txt").Error, "non-canonical path");
  EXPECT_EQ(result("openFileInDefaultApp", root_ + "/nope.exe").Error, "file not found");
  EXPECT_TRUE(commands_.empty());
}

TEST_F(HttpOpsTest, WritePdfTailChecksThePathThenWrites) {
  Build();
  const std::string pdf = Write("a.pdf", "%PDF-1.7\n%%EOF\n");
  auto write = [&](const std::optional<std::string>& path, const std::string& tail) {
    schema::WritePdfTailArgs a;
    a.Path = path;
    // "%PDF-1.7\n" is 9 bytes and "%%EOF\n" is 6, so 15 is the end of the file and the anchor is
    // the 6 bytes just before it.
    a.Offset = 15;
    a.Tail = schema::Bytes(tail.begin(), tail.end());
    a.Anchor = schema::Bytes{'%', '%', 'E', 'O', 'F', '\n'};
    const auto e = Call("writePdfTail", MsgPack::Ser(a));
    EXPECT_TRUE(e.Ok);
    return MsgPack::De<schema::OpenInDefaultAppResult>(e.Result);
  };
  EXPECT_EQ(write(pdf, "1 0 obj\n%%EOF\n"), (schema::OpenInDefaultAppResult{true, std::nullopt}));
  // Read back in full to show that the old bytes are untouched and the tail follows them directly.
  std::ifstream in(pdf, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF-1.7\n%%EOF\n1 0 obj\n%%EOF\n");
  // The shell-open test's texts come first, then the writer's.
  EXPECT_EQ(write("a.pdf", "t").Error, "not an absolute path");
  EXPECT_EQ(write(std::nullopt, "t").Error, "empty path");
  EXPECT_EQ(write(root_ + "/missing.pdf", "t").Error, "file not found");
  EXPECT_EQ(write(Write("b.txt"), "t").Error, "not a pdf");
  EXPECT_EQ(write(pdf, "").Error, "nothing to write");
}

TEST_F(HttpOpsTest, RoveDizIzurOpenValidation) {
  const std::string pdf = Write("a.pdf");
  // The upper-case extension checks that the viewer's type test ignores case.
  const std::string docx = Write("b.DOCX");
  std::string opened;
  viewer_open_ = [&](const std::string& full, const std::optional<std::string>& open_id, std::stop_token) {
    opened = full + "|" + open_id.value_or("<null>");
    return MsgPack::Ser(std::string("summary"));
  };
  Build();
  auto call = [&](const std::string& path) {
    return Call("roveDizIzurOpen", MsgPack::Ser(schema::RoveDizIzurOpenArgs{path, std::nullopt}));
  };
  // The PDF passes the path check and is then refused by the viewer's own type test.
  EXPECT_EQ(call(pdf).Error, "RoveDizIzurOpenFailed:unsupported: file type not allowed");
  EXPECT_EQ(call(root_ + "/missing.docx").Error, "RoveDizIzurOpenFailed:not-found: file not found");
  // This text has no code, so it comes without the prefix.
  EXPECT_EQ(call("rel.docx").Error, "not an absolute path");
  EXPECT_EQ(call("rel.docx").Detail, std::nullopt);
  const auto ok = call(docx);
  EXPECT_TRUE(ok.Ok);
  EXPECT_EQ(opened, docx + "|<null>");

  // The handler holds its own copy of the function, so clearing the member takes effect only with
  // the next Build.
  viewer_open_ = nullptr;
  Build();
  EXPECT_EQ(call(docx).Error, "roveDizIzurOpen: the document viewer is not built");
}

}  // namespace
}  // namespace orv::service
