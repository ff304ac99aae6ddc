#include "util/nowait/nowait.h"

namespace quellith::nowait {
namespace {

// The scope of the calling thread: set and cleared only by that thread.
thread_local Scope* t_scope = nullptr;

}  // namespace

Scope::Scope() { t_scope = this; }

Scope::~Scope() { t_scope = nullptr; }

bool MayWait() {
  if (t_scope == nullptr) return true;
  t_scope->deferred_ = true;
  return false;
}

bool Deferred() { return t_scope != nullptr && t_scope->deferred(); }

}  // namespace quellith::nowait
