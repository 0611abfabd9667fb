/*
 * Hands each line to a locator kept per thread, so calls on different threads share no buffers,
 * and answers empty lines or queries before any locator is made.
 */
#include "search/snippet_descriptor_pipeline.h"

namespace orv::search {
namespace {

thread_local std::unique_ptr<SnippetWindowLocator> t_locator;

}  // namespace

SnippetWindowLocator& SnippetDescriptorPipeline::GetLocator(int context_size) {
  if (t_locator == nullptr || t_locator->ContextSize() != context_size) {
    // Replacing the locator destroys the old one, so references returned earlier on this thread
    // dangle after a call with another context size.
    t_locator = std::make_unique<SnippetWindowLocator>(context_size);
  }
  return *t_locator;
}

SnippetDescriptor SnippetDescriptorPipeline::Locate(std::u16string_view html,
                                                    const std::shared_ptr<const PreparedQueryGroups>& groups,
                                                    bool order_check, int group_budget, int context_size,
                                                    std::int32_t max_gap) {
  if (html.empty() || groups == nullptr || groups->GroupCount() <= 0) return SnippetDescriptor::Empty();
  SnippetDescriptor d = GetLocator(context_size).Locate(html, groups, order_check, group_budget, max_gap);
  if (html.size() > static_cast<std::size_t>(kLongLine)) t_locator.reset();
  return d;
}

}  // namespace orv::search
