// The encoded reply of a listing of a whole table, kept while the store it
// was read from has had no commit since: a listing asked for again and again
// (every agent, scheduler and networking daemon lists in every cycle) is
// then answered without reading and converting the rows each time.
//
// No kept reply is ever older than the last write committed before the
// request: the store's change count is read from the store on every request
// before anything is kept or reused, and a reply is reused only under the
// count it was read at. A store without a change count (MySQL, which other
// servers may write) is never kept from: every request reads the rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "pkg/apiserver/handler/resources/service.h"

namespace quellith::db {
class Store;
}

namespace quellith::resources {

class ListCache {
 public:
  // A reply larger than this is not kept. With the two shapes of a listing
  // (structured and raw rows), one cache holds at most twice this.
  static constexpr std::size_t kMaxReplyBytes = 8u << 20;

  enum class Shape { kStructured = 0, kRawRows = 1 };

  // The reply of `make` for the whole table of `collection` in `shape`: the
  // kept one when the collection's store gives the change count it was made
  // at; else make()'s, which is kept when it succeeded and is small enough.
  // A failure to read the count is not the listing's: the rows are read.
  ListResult Get(std::string_view collection, Shape shape, const std::function<ListResult()>& make);

 private:
  struct Entry {
    std::shared_ptr<db::Store> store;  // held: its address names no other store
    uint64_t count = 0;
    std::shared_ptr<const ListReply> reply;
  };
  std::mutex mu_;
  std::array<Entry, 2> entries_;
};

}  // namespace quellith::resources
