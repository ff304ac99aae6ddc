// The listing of a whole table, kept while the store it was read from has
// had no commit since: a listing asked for again and again (every agent,
// scheduler and networking daemon lists in every cycle) is then answered
// without reading and converting the rows each time, and with the encoding
// the first answer made (see listing.h).
//
// No kept listing is ever older than the last write committed before the
// request: the store's change count is read from the store on every request
// before anything is kept or reused, and a listing is reused only under the
// count it was read at. A store without a change count (MySQL, which other
// servers may write) is never kept from: every request reads the rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "util/result/result.h"

namespace quellith::db {
class Store;
}

namespace quellith::resources {

class ListCache {
 public:
  // A listing of more records than this is not kept; with its encoding
  // (at most EncodedOnce::kMaxKeptBytes) and the two shapes of a listing
  // (structured and raw rows) that bounds what one cache holds.
  static constexpr std::size_t kMaxKeptRecords = 8192;

  enum class Shape { kStructured = 0, kRawRows = 1 };

  // The listing of `make` for the whole table of `collection` in `shape`:
  // the kept one when the collection's store gives the change count it was
  // made at; else make()'s, which is kept when it succeeded and is small
  // enough. A failure to read the count is not the listing's: the rows are
  // read.
  template <class L>
  Result<std::shared_ptr<const L>> Get(
      std::string_view collection, Shape shape,
      const std::function<Result<std::shared_ptr<const L>>()>& make) {
    Probe probe = Find(collection, shape);
    if (probe.kept) return std::static_pointer_cast<const L>(probe.kept);
    auto made = make();
    if (made && probe.store && (*made)->size() <= kMaxKeptRecords) Keep(shape, probe, *made);
    return made;
  }

 private:
  // What a request found: the store and count to keep under (no store:
  // nothing may be kept), and the listing kept under them.
  struct Probe {
    std::shared_ptr<db::Store> store;
    uint64_t count = 0;
    std::shared_ptr<const void> kept;
  };
  struct Entry {
    std::shared_ptr<db::Store> store;  // held: its address names no other store
    uint64_t count = 0;
    std::shared_ptr<const void> listing;
  };

  Probe Find(std::string_view collection, Shape shape);
  void Keep(Shape shape, Probe probe, std::shared_ptr<const void> listing);

  std::mutex mu_;
  std::array<Entry, 2> entries_;
};

}  // namespace quellith::resources
