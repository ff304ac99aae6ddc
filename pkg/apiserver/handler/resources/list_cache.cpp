#include "pkg/apiserver/handler/resources/list_cache.h"

#include <utility>

#include "util/db/registry.h"
#include "util/db/store.h"

namespace quellith::resources {

ListCache::Probe ListCache::Find(std::string_view collection, Shape shape) {
  std::shared_ptr<db::Store> store = db::GetDB(collection);
  if (!store) return {};
  auto count = store->ChangeCount();
  if (!count || !*count) return {};
  Probe probe{.store = std::move(store), .count = **count, .kept = nullptr};
  std::lock_guard lock(mu_);
  const Entry& entry = entries_[static_cast<std::size_t>(shape)];
  if (entry.listing && entry.store == probe.store && entry.count == probe.count) {
    probe.kept = entry.listing;
  }
  return probe;
}

void ListCache::Keep(Shape shape, Probe probe, std::shared_ptr<const void> listing) {
  std::lock_guard lock(mu_);
  entries_[static_cast<std::size_t>(shape)] =
      Entry{.store = std::move(probe.store), .count = probe.count, .listing = std::move(listing)};
}

}  // namespace quellith::resources
