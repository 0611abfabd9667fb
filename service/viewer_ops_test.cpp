/*
 * Drives the viewer operations through a real dispatcher over a store that reads a simple
 * line-based text format, and checks the encoded answers. Each test writes a document, opens it
 * directly on the store and then calls operations with the id it got. The picture source is tested
 * on the same store, to show where it differs from the picture operation.
 */
#include "service/viewer_ops.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/viewer/rove_diz_izur_exceptions.h"
#include "schema/viewer_records.h"
#include "service/dispatcher.h"
#include "testing/line_document.h"
#include "testing/rpc_client.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

using schema::MsgPack;

class ViewerOpsTest : public ::testing::Test {
 protected:
  ViewerOpsTest() {
    auto ops = std::make_shared<OperationTable>();
    RegisterViewerOps(*ops, documents_);
    dispatcher_ = std::make_unique<Dispatcher>(ops);
  }
  schema::RpcEnvelope Call(const std::string& op, const schema::Bytes& args) {
    return MsgPack::De<schema::RpcEnvelope>(dispatcher_->DispatchAsync(testing::RpcClient::Request(op, args), {}));
  }
  // Opens on the store directly, as RegisterViewerOps adds no open operation. Each call writes the
  // same doc.txt, so a second call in one test would change the file under the first document.
  std::string Open(const std::string& text) {
    const auto path = (dir_ / "doc.txt").string();
    // Binary mode keeps the bytes as given, including the \r that the picture test puts inside a
    // type.
    std::ofstream(path, std::ios::binary) << text;
    return documents_->Open(path, "", {}).DocumentId.value_or("");
  }

  // Declaration order matters: documents_ takes its cache path from dir_ in its initializer, and
  // the folder is destroyed after the store.
  testing::TempDir dir_;
  std::shared_ptr<viewer::RoveDizIzurOpenDocuments> documents_ = std::make_shared<viewer::RoveDizIzurOpenDocuments>(
      testing::LineDocumentFormats(), (dir_ / "cache").string());
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(ViewerOpsTest, PicturesOfDocumentsThatAreGoneAreNone) {
  const std::string id = Open("![p image/png 0102]\n![odd text/html\rSet-Cookie:a=b 0304]\n");
  const auto found = Call("roveDizIzurPicture", MsgPack::Ser(schema::RoveDizIzurPictureArgs{id, "p"}));
  EXPECT_EQ(MsgPack::De<schema::RoveDizIzurPicture>(found.Result), (schema::RoveDizIzurPicture{"image/png", schema::Bytes{1, 2}}));
  // A missing picture in an open document and a document that was never opened must look the same
  // to the client.
  for (const auto& args : {schema::RoveDizIzurPictureArgs{id, "none"}, schema::RoveDizIzurPictureArgs{"not open", "p"}}) {
    const auto none = Call("roveDizIzurPicture", MsgPack::Ser(args));
    EXPECT_TRUE(none.Ok);
    EXPECT_EQ(none.Result, std::nullopt);
  }

  const RoveDizIzurPictures pictures(documents_);
  EXPECT_EQ(pictures.Picture(id, "p")->ContentType, "image/png");
  // A type that would break the response head is served as plain bytes.
  EXPECT_EQ(pictures.Picture(id, "odd")->ContentType, "application/octet-stream");
  EXPECT_EQ(pictures.Picture(id, "none"), std::nullopt);
  // The direct source throws for the id that the operation answers with an empty result.
  EXPECT_THROW(pictures.Picture("not open", "p"), viewer::RoveDizIzurSourceChangedException);
}

TEST_F(ViewerOpsTest, OperationsAnswerTheirRecords) {
  const std::string id = Open("# h\na[^n]\n");
  // These bytes also serve the list operations, which decode them as range arguments: First is not
  // in them and keeps its default.
  const auto doc = MsgPack::Ser(schema::RoveDizIzurDocumentArgs{id});
  EXPECT_EQ(MsgPack::De<schema::Bytes>(Call("roveDizIzurNoteBlocks", doc).Result), (schema::Bytes{1, 0, 0, 0}));
  EXPECT_EQ(Call("roveDizIzurHeadings", doc).Result->at(0), 0x91);  // an array of one
  // The lists' envelopes say whether more entries follow, a key that readers of the plain envelope skip.
  for (const char* op : {"roveDizIzurHeadings", "roveDizIzurSections", "roveDizIzurNoteBlocks", "roveDizIzurWeights"}) {
    SCOPED_TRACE(op);
    const schema::Bytes answer = dispatcher_->DispatchAsync(testing::RpcClient::Request(op, doc), {});
    const auto paged = MsgPack::De<schema::RpcPagedEnvelope>(answer);
    EXPECT_TRUE(paged.Ok);
    EXPECT_FALSE(paged.More);
    // In MessagePack 0xa4 starts a four-byte string and 0xc2 is false. The comparison runs from
    // the end, so More must be the last key of the envelope.
    const schema::Bytes more_key = {0xa4, 'M', 'o', 'r', 'e', 0xc2};
    EXPECT_TRUE(std::equal(more_key.rbegin(), more_key.rend(), answer.rbegin()));
    EXPECT_EQ(MsgPack::De<schema::RpcEnvelope>(answer).Result, paged.Result);
  }
  EXPECT_TRUE(Call("roveDizIzurCancelOpen", MsgPack::Ser(schema::RoveDizIzurCancelOpenArgs{std::nullopt})).Ok);
  EXPECT_TRUE(Call("roveDizIzurClose", doc).Ok);
  // Close has to come first: this call shows that the id stops working and which error text the
  // client gets.
  const auto closed = Call("roveDizIzurBlocks", MsgPack::Ser(schema::RoveDizIzurBlocksArgs{id, 0, 1}));
  EXPECT_EQ(closed.Error, "RoveDizIzurSourceChanged: the document is not open");
}

}  // namespace
}  // namespace orv::service
