// Work that must not wait, and the code that would.
//
// A thread that serves many connections (an I/O thread of the HTTP server)
// may try to answer a request from what the process holds in memory, which
// spares the request the hand-off to a worker. It marks that try with a
// Scope. Code that would wait (for a database connection, for another
// server) asks MayWait() first and, inside a Scope, fails at once instead:
// the Scope then tells its owner that the try must be dropped and the work
// done again where waiting is allowed. A dropped try logs nothing of its
// own failures (see Deferred()).
#pragma once

namespace quellith::nowait {

class Scope {
 public:
  // Marks the calling thread until the scope ends; scopes do not nest.
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // Whether anything in the scope wanted to wait (and failed instead).
  bool deferred() const { return deferred_; }

 private:
  friend bool MayWait();
  bool deferred_ = false;
};

// True outside a Scope; inside one, false, and the scope is marked deferred.
bool MayWait();

// Whether the calling thread is in a Scope that has been marked deferred:
// failures that follow from the refused wait are not worth a log line, as
// the work is done again.
bool Deferred();

}  // namespace quellith::nowait
