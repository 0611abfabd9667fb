#pragma once
// Entry point for locating snippet windows from worker threads: each thread keeps one locator (and its buffers).
#include <cstdint>
#include <memory>
#include <string_view>

#include "search/snippet_descriptor.h"
#include "search/snippet_window_locator.h"

namespace orv::search {

class SnippetDescriptorPipeline {
 public:
  SnippetDescriptorPipeline() = delete;

  // Lines longer than this release the thread's locator afterwards, so buffers sized for them do not linger.
  static constexpr int kLongLine = 8192;

  static SnippetDescriptor Locate(std::u16string_view html, const std::shared_ptr<const PreparedQueryGroups>& groups,
                                  bool order_check, int group_budget, int context_size,
                                  std::int32_t max_gap = SnippetWindowLocator::kNoMaxGap);

  // The calling thread's locator, made anew when there is none or its context size differs.
  static SnippetWindowLocator& GetLocator(int context_size);
};

}  // namespace orv::search
