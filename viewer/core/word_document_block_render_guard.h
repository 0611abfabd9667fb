#pragma once
// Keeps one unreadable block from making a whole window unreadable: when a window fails with a content error the
// guard renders its blocks one by one and puts a visible placeholder paragraph in place of each block that still
// fails, reporting each such block once per document through the process-wide BlockRenderFailed event. One guard
// per open document, used under its lock.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "viewer/core/word_document_records.h"

namespace orv::viewer {

class WordDocumentBlockRenderGuard {
 public:
  using RenderFunction = std::function<std::vector<WordDocumentBlockHtml>(std::int32_t start, std::int32_t count)>;
  using KindFunction = std::function<WordDocumentBlockKind(std::int32_t block)>;
  using FailureHandler =
      std::function<void(const std::string& documentPath, std::int32_t block, const std::exception_ptr& error)>;

  static constexpr std::string_view kPlaceholderHtml =
      "<p><span class=\"unsupported\">[this part of the document could not be read]</span></p>";
  // The same placeholder inside a paragraph, where only part of its text could not be read.
  static constexpr std::string_view kPlaceholderSpanHtml = kPlaceholderHtml.substr(3, kPlaceholderHtml.size() - 7);

  explicit WordDocumentBlockRenderGuard(std::string documentPath);

  // render(start, count); on a content error, blocks [max(start, 0), min(knownBlockCount, start + count)) one by
  // one with placeholders for those that fail (a window of one block: its placeholder). Other errors pass.
  std::vector<WordDocumentBlockHtml> Render(std::int32_t start, std::int32_t count, std::int32_t knownBlockCount,
                                            const RenderFunction& render, const KindFunction& kindOf);

  // The placeholder record of a block (kind from kindOf, a table or table row given as a paragraph), raising
  // BlockRenderFailed the first time the block fails.
  WordDocumentBlockHtml Placeholder(std::int32_t block, const std::exception_ptr& error, const KindFunction& kindOf);

  // A fault of the document's content: end-of-data, or anything but an I/O error (std::system_error included),
  // access denial, cancellation, disposal or exhaustion of memory.
  static bool IsContentError(const std::exception& error);
  static bool IsContentError(const std::exception_ptr& error);

  // A subscription to BlockRenderFailed; ends when destroyed or reset. Handlers run on the rendering thread and
  // what they throw is dropped.
  class Subscription {
   public:
    Subscription() = default;
    ~Subscription() { Reset(); }
    Subscription(Subscription&& other) noexcept : id_(other.id_) { other.id_ = 0; }
    Subscription& operator=(Subscription&& other) noexcept;
    void Reset();

   private:
    friend class WordDocumentBlockRenderGuard;
    explicit Subscription(std::uint64_t id) : id_(id) {}
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] static Subscription SubscribeBlockRenderFailed(FailureHandler handler);

 private:
  std::string document_path_;
  std::unordered_set<std::int32_t> reported_;
};

}  // namespace orv::viewer
