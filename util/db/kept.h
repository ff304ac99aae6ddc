// A value made from one store's rows, kept while the store has had no
// commit since: asked for on every request (how many members a networking
// has, for every listing), it then costs the store's change count instead
// of reading the rows each time.
//
// The count is read before the rows the value is made of, and a kept value
// is given only under the count it was made at, so it is never older than
// the last write committed before the call. A store without a change count
// (MySQL, which other servers may write) keeps nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/db/store.h"
#include "util/result/result.h"

namespace quellith::db {

// The count to keep what is read of `store` under: none when there is no
// store, it has no change count, or the count cannot be read (then nothing
// may be kept, and the rows are read).
inline std::optional<uint64_t> CountToKeepUnder(const std::shared_ptr<Store>& store) {
  if (!store) return std::nullopt;
  auto read = store->ChangeCount();
  if (!read) return std::nullopt;
  return *read;
}

template <class T>
class Kept {
 public:
  // The value kept for `store` when the store gives the count it was made
  // at; else make()'s, kept when it succeeded and `keep` takes it (the
  // previous value is dropped either way). A failure to read the count is
  // not the value's: make() runs.
  Result<T> Get(const std::shared_ptr<Store>& store, const std::function<Result<T>()>& make,
                const std::function<bool(const T&)>& keep = {}) {
    const std::optional<uint64_t> count = CountToKeepUnder(store);
    if (count) {
      std::lock_guard lock(mu_);
      if (value_ && store_ == store && count_ == *count) return *value_;
    }
    Result<T> made = make();
    if (made && count) {
      const bool kept = !keep || keep(*made);
      std::lock_guard lock(mu_);
      store_ = kept ? store : nullptr;
      count_ = *count;
      value_.reset();
      if (kept) value_ = *made;
    }
    return made;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<Store> store_;  // held: its address names no other store
  uint64_t count_ = 0;
  std::optional<T> value_;
};

}  // namespace quellith::db
