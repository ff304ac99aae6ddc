#include "pkg/apiserver/handler/resources/list_cache.h"

#include <optional>
#include <utility>

#include "util/db/registry.h"
#include "util/db/store.h"

namespace quellith::resources {

ListResult ListCache::Get(std::string_view collection, Shape shape,
                          const std::function<ListResult()>& make) {
  std::shared_ptr<db::Store> store = db::GetDB(collection);
  if (!store) return make();
  auto count = store->ChangeCount();
  if (!count || !*count) return make();
  Entry& entry = entries_[static_cast<std::size_t>(shape)];
  std::shared_ptr<const ListReply> kept;
  {
    std::lock_guard lock(mu_);
    if (entry.reply && entry.store == store && entry.count == **count) kept = entry.reply;
  }
  if (kept) return *kept;
  ListResult made = make();
  if (!made || made->json.size() > kMaxReplyBytes) return made;
  auto reply = std::make_shared<const ListReply>(*made);
  std::lock_guard lock(mu_);
  entry = Entry{.store = std::move(store), .count = **count, .reply = std::move(reply)};
  return made;
}

}  // namespace quellith::resources
