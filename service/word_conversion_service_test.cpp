/*
 * Tests the conversion service mainly through the operations it backs: Build joins the service,
 * the file grants and the dispatcher, and Call packs one request and unpacks the reply envelope.
 * The renderer double either writes a page at once or, when held, parks its caller until a cancel
 * wakes it, so that a test can cancel a conversion known to be running. The Word switch and the
 * log levels are checked on the service directly. Build must come before Call, because it makes
 * the dispatcher.
 */
#include "service/word_conversion_service.h"

#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "schema/hebrew_books_records.h"
#include "schema/local_file_records.h"
#include "service/dispatcher.h"
#include "service/http_ops.h"
#include "testing/rpc_client.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using schema::MsgPack;

// A renderer double: makes an HTML page in the cache folder, or, while held, waits until its conversion is
// cancelled (through Cancel or the request's token).
class DoubleRenderer : public WordDocumentRenderer {
 public:
  explicit DoubleRenderer(WordRendererSetup setup) : setup_(std::move(setup)) {}

  RenderedDocument RenderAsync(const std::string& full_path, std::stop_token cancel) override {
    std::unique_lock lock(mu_);
    // Read once at the start of a conversion, so Hold() must be called before the conversion it
    // should stop.
    if (hold_) {
      running_.insert(full_path);
      // Wakes WaitUntilRunning, which waits on the same condition variable for this entry.
      cv_.notify_all();
      // Given a stop token, the wait also ends when the token is stopped while the predicate is
      // still false. Both ways out mean cancelled, so the returned value is not looked at.
      cv_.wait(lock, cancel, [&] { return stopped_.count(full_path) > 0; });
      // Removed before the throw, so that a Cancel arriving later finds nothing running and
      // returns false.
      running_.erase(full_path);
      throw base::OperationCancelled();
    }
    fs::create_directories(setup_.cache_folder);
    const fs::path page = setup_.cache_folder / (fs::path(full_path).stem().string() + ".html");
    // The temporary stream closes at the end of this statement, so the page is written out before
    // its path is returned.
    std::ofstream(page) << "<p>converted</p>";
    return {page.string(), true};
  }
  bool Cancel(const std::string& path) override {
    std::lock_guard lock(mu_);
    // Only a held conversion registers itself here; for any other path nothing is recorded and the
    // answer is false.
    if (!running_.count(path)) return false;
    stopped_.insert(path);
    cv_.notify_all();
    return true;
  }
  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void WaitUntilRunning(const std::string& path) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_.count(path) > 0; });
  }

 private:
  WordRendererSetup setup_;
  std::mutex mu_;  // guards hold_, running_ and stopped_
  // The _any variant is needed because std::condition_variable has no wait that takes a stop
  // token.
  std::condition_variable_any cv_;
  bool hold_ = false;
  // Entries of stopped_ stay, so a second held run of the same path on this double would end at
  // once.
  std::set<std::string> running_, stopped_;
};

class WordConversionTest : public ::testing::Test {
 protected:
  // The operations over a conversion service whose renderer is the double (or the stand-in).
  void Build(bool stand_in = false) {
    WordRendererFactory factory;
    if (!stand_in) {
      // The assignment's value is what the factory returns, so the test and the service share one
      // double and Hold() acts on the renderer in use.
      factory = [this](const WordRendererSetup& setup) { return renderer_ = std::make_shared<DoubleRenderer>(setup); };
    }
    conversion_ = std::make_shared<WordConversionService>(base::Logger("WordConversion"), factory, dir_ / "data");
    auto ops = std::make_shared<OperationTable>();
    HttpOpsCollaborators c;
    c.state = std::make_shared<HttpHostState>();
    c.grants = grants_;
    c.desktop = std::make_shared<const platform::DesktopOpen>();
    // Capturing the shared_ptr keeps the service alive for as long as the operation can be called.
    c.render = [conv = conversion_](const std::string& p, std::stop_token t) {
      return conv->Renderer().RenderAsync(p, std::move(t));
    };
    c.cancel_conversion = [conv = conversion_](const std::string& p) { return conv->Cancel(p); };
    RegisterHttpOps(*ops, std::move(c));
    dispatcher_ = std::make_unique<Dispatcher>(ops);
  }
  schema::RpcEnvelope Call(const std::string& op, const std::string& path) {
    return MsgPack::De<schema::RpcEnvelope>(dispatcher_->DispatchAsync(
        testing::RpcClient::Request(op, MsgPack::Ser(schema::OpenLocalFileArgs{path})), {}));
  }
  std::string Write(const std::string& relative) {
    const fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p.string();
  }

  testing::TempDir dir_;
  // Must stay below dir_, because members are initialised in declaration order and this one reads
  // the folder's path. The canonical form has any symbolic links resolved.
  fs::path root_ = fs::canonical(dir_.path());
  std::shared_ptr<LocalFileGrants> grants_ = std::make_shared<LocalFileGrants>();
  std::shared_ptr<DoubleRenderer> renderer_;
  std::shared_ptr<WordConversionService> conversion_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(WordConversionTest, OpenLocalFileServesTheConvertedPageWithItsFolder) {
  const std::string docx = Write("docs/Book.docx");
  // The manifest lies beside the source and not beside the converted page, so the IsZodizarAddin
  // expectation below depends on the source's folder.
  Write("docs/manifest.json");
  Build();
  EXPECT_EQ(conversion_->Setup().cache_folder, dir_ / "data" / "convert-cache");

  const auto e = Call("openLocalFile", docx);
  ASSERT_TRUE(e.Ok) << e.Error.value_or("");
  const auto opened = MsgPack::De<schema::OpenLocalFileResult>(e.Result);
  EXPECT_EQ(opened.FileName, "Book.html");
  // The handle must lead to the page in the cache, not to the document that was asked for.
  EXPECT_EQ(grants_->LookupFile(opened.Handle), (dir_ / "data" / "convert-cache" / "Book.html").string());
  EXPECT_NE(opened.FolderHandle, "");
  EXPECT_TRUE(opened.IsZodizarAddin);
  EXPECT_FALSE(opened.Cancelled);
  EXPECT_EQ(opened.Error, std::nullopt);
  // Nothing runs any more: there is nothing to cancel.
  EXPECT_FALSE(MsgPack::De<schema::HbDeleteLocalResult>(Call("cancelConversion", docx).Result).Ok);
}

TEST_F(WordConversionTest, CancelConversionStopsARunningConversion) {
  const std::string docx = Write("Slow.odt");
  Build();
  // Comes after Build, which creates the double, and before the thread, whose conversion would
  // otherwise finish at once.
  renderer_->Hold();
  schema::OpenLocalFileResult opened;
  std::thread open([&] { opened = MsgPack::De<schema::OpenLocalFileResult>(Call("openLocalFile", docx).Result); });
  // Without this wait the cancel could arrive before the conversion is registered and be answered
  // with false.
  renderer_->WaitUntilRunning(docx);
  // Cancelling another path must report false and leave the held conversion running.
  EXPECT_FALSE(MsgPack::De<schema::HbDeleteLocalResult>(Call("cancelConversion", Write("other.odt")).Result).Ok);
  const auto cancel = Call("cancelConversion", docx);
  ASSERT_TRUE(cancel.Ok);
  EXPECT_TRUE(MsgPack::De<schema::HbDeleteLocalResult>(cancel.Result).Ok);
  // The join must come before opened is read, since the other thread writes it.
  open.join();
  EXPECT_TRUE(opened.Cancelled);
  EXPECT_EQ(opened.Handle, "");
  EXPECT_EQ(opened.Error, std::nullopt);
}

TEST_F(WordConversionTest, TheStandInFailsHonestlyAndHasNothingToCancel) {
  const std::string rtf = Write("a.rtf");
  Build(/*stand_in=*/true);
  const auto e = Call("openLocalFile", rtf);
  // The envelope reports success even though the conversion threw; the failure text travels inside
  // the result.
  EXPECT_TRUE(e.Ok);
  EXPECT_NE(e.Detail, std::nullopt);  // the success form that reports an exception
  EXPECT_EQ(MsgPack::De<schema::OpenLocalFileResult>(e.Result).Error, "openLocalFile: document conversion is not built");
  const auto cancel = Call("cancelConversion", rtf);
  EXPECT_TRUE(cancel.Ok);
  EXPECT_FALSE(MsgPack::De<schema::HbDeleteLocalResult>(cancel.Result).Ok);
  // A nil path is the empty one.
  EXPECT_FALSE(MsgPack::De<schema::HbDeleteLocalResult>(
                   MsgPack::De<schema::RpcEnvelope>(
                       dispatcher_->DispatchAsync(testing::RpcClient::Request("cancelConversion", std::nullopt), {}))
                       .Result)
                   .Ok);
}

TEST_F(WordConversionTest, WordIsOffOnlyForExactlyOneOrTrue) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true}, {"true", true}, {"yes", false}, {"TRUE", false}, {"True", false},
      {"0", false}, {"", false}, {" 1", false}, {std::nullopt, false}};
  for (const auto& [value, off] : cases) EXPECT_EQ(WordConversionService::IsWordOff(value), off) << value.value_or("<unset>");

  ::setenv("ORV_DISABLE_WORD", "true", 1);
  // The variable is read in the constructor, so each value needs a new service. It is set for the
  // whole process, which is why it is removed again at the end.
  EXPECT_TRUE(WordConversionService(base::Logger("t"), nullptr, dir_.path()).Setup().word_off);
  ::setenv("ORV_DISABLE_WORD", "TRUE", 1);
  EXPECT_FALSE(WordConversionService(base::Logger("t"), nullptr, dir_.path()).Setup().word_off);
  ::unsetenv("ORV_DISABLE_WORD");
}

TEST_F(WordConversionTest, TheLogBridgeMapsTheRendererLevels) {
  using L = WordDocumentRenderLogLevel;
  EXPECT_EQ(WordConversionService::HostLevel(L::Debug), base::LogLevel::Debug);
  EXPECT_EQ(WordConversionService::HostLevel(L::Information), base::LogLevel::Information);
  EXPECT_EQ(WordConversionService::HostLevel(L::Warning), base::LogLevel::Warning);
  // The cast makes a level with no named case, to exercise the default branch.
  EXPECT_EQ(WordConversionService::HostLevel(static_cast<L>(7)), base::LogLevel::Information);

  // Done before the capture starts, so that output from building the service cannot mix with the
  // log line.
  Build();
  ::testing::internal::CaptureStdout();
  const std::runtime_error error("Word: busy");
  // The braces in the text must come out unchanged: "{x}" is part of the message, not a
  // placeholder to fill in.
  conversion_->Setup().log(L::Warning, "conversion of {x} retried", &error);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[warning] WordConversion: conversion of {x} retried\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Word: busy"), std::string::npos) << out;
}

}  // namespace
}  // namespace orv::service
