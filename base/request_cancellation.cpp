/*
 * Keeps each thread's scopes as a linked list from the innermost outwards, which Poll walks;
 * scopes must therefore end in reverse order, on the thread that made them.
 */
#include "base/request_cancellation.h"

#include "base/cancel.h"

namespace orv::base {
namespace {

thread_local RequestCancellation::Scope* current = nullptr;

}  // namespace

RequestCancellation::Scope::Scope(std::stop_token token, std::function<bool()> client_gone)
    : outer_(current), token_(std::move(token)), client_gone_(std::move(client_gone)) {
  current = this;
}

RequestCancellation::Scope::~Scope() { current = outer_; }

bool RequestCancellation::Poll() {
  for (Scope* scope = current; scope != nullptr; scope = scope->outer_) {
    if (scope->gone_ || scope->token_.stop_requested()) return true;
    // With an interval of 64, polls 64, 128 and so on ask the client; gone_ keeps a positive
    // answer.
    if (scope->client_gone_ && ++scope->polls_ % kClientCheckEvery == 0 && scope->client_gone_()) scope->gone_ = true;
    if (scope->gone_) return true;
  }
  return false;
}

void RequestCancellation::ThrowIfCancelled() {
  if (Poll()) throw OperationCancelled();
}

}  // namespace orv::base
