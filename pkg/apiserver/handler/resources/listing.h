// What a listing of a resource kind answers: the table rows, or the API
// records made from them, with a place for their one encoding. A listing
// kept while its table is unchanged is shared by every request that reads
// it, so its reply is encoded once however often it is answered.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quellith::resources {

// The encoding of one listing: made by the first caller and kept for every
// later one, unless larger than kMaxKeptBytes (then each caller encodes).
// Any number of callers may use it at once.
class EncodedOnce {
 public:
  static constexpr std::size_t kMaxKeptBytes = 8u << 20;

  // The kept text, or encode()'s (then kept when small enough). Shared,
  // never copied: a large listing's text is answered as it is kept.
  std::shared_ptr<const std::string> Get(const std::function<std::string()>& encode) const;

 private:
  mutable std::mutex mu_;
  mutable std::shared_ptr<const std::string> kept_;
};

template <class RowType, class ItemType>
struct Listing {
  using Row = RowType;
  using Item = ItemType;

  bool raw_rows = false;    // the caller asked for the table rows
  std::vector<Row> rows;    // with raw_rows
  std::vector<Item> items;  // without
  EncodedOnce encoded;

  std::size_t size() const { return raw_rows ? rows.size() : items.size(); }
};

}  // namespace quellith::resources
