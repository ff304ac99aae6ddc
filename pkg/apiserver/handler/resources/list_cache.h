// The listing of a whole table, kept while the store it was read from has
// had no commit since: a listing asked for again and again (every agent,
// scheduler and networking daemon lists in every cycle) is then answered
// without reading and converting the rows each time, and with the encoding
// the first answer made (see listing.h).
//
// No kept listing is ever older than the last write committed before the
// request: the store's change count is read from the store on every request
// before anything is kept or reused, and a listing is reused only under the
// count it was read at (see util/db/kept.h). A store without a change count
// (MySQL, which other servers may write) is never kept from: every request
// reads the rows.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "util/db/kept.h"
#include "util/db/registry.h"
#include "util/result/result.h"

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
    auto listing = kept_[static_cast<std::size_t>(shape)].Get(
        db::GetDB(collection),
        [&make]() -> Result<std::shared_ptr<const void>> {
          auto made = make();
          if (!made) return ErrorOf(made);
          return std::shared_ptr<const void>(std::move(*made));
        },
        [](const std::shared_ptr<const void>& made) {
          return static_cast<const L*>(made.get())->size() <= kMaxKeptRecords;
        });
    if (!listing) return ErrorOf(listing);
    return std::static_pointer_cast<const L>(std::move(*listing));
  }

 private:
  std::array<db::Kept<std::shared_ptr<const void>>, 2> kept_;
};

}  // namespace quellith::resources
