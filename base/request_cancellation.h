#pragma once
// The cancellation of the request the calling thread serves, for work far below its handler that was handed no
// token (an SQLite progress handler). A server sets it for the length of one request: the request's token, and a
// cheap check whether its client is still there. Poll runs that check only every kClientCheckEvery calls, so a
// fast request pays nothing and a connection needs no watcher of its own. Scopes nest: work is cancelled when any
// scope around it is (a request's, and inside it the use of one open document that its closing cancels).
#include <functional>
#include <stop_token>

namespace orv::base {

class RequestCancellation {
 public:
  static constexpr int kClientCheckEvery = 64;

  // Makes a request the calling thread's until destroyed; scopes nest.
  class Scope {
   public:
    // client_gone answers true once the client has left; it may be empty.
    Scope(std::stop_token token, std::function<bool()> client_gone);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    friend class RequestCancellation;
    Scope* outer_;
    std::stop_token token_;
    std::function<bool()> client_gone_;
    int polls_ = 0;
    bool gone_ = false;
  };

  // True once the calling thread's request is cancelled (its token stopped, or its client found gone); false on a
  // thread that serves no request.
  static bool Poll();
  // Throws OperationCancelled (base/cancel.h) once Poll answers true: for the loops of long work, at points where
  // giving up leaves its state as it was before the step.
  static void ThrowIfCancelled();
};

}  // namespace orv::base
