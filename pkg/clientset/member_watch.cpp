#include "pkg/clientset/member_watch.h"

#include <pthread.h>

#include "pkg/api/v1/rows.h"
#include "pkg/clientset/clientset.h"
#include "util/common/heartbeat.h"

namespace quellith::clientset {

std::vector<std::string> OwnAddresses(const std::string& node_ip) {
  std::vector<std::string> own = {"127.0.0.1", "::1"};
  if (!node_ip.empty()) own.push_back(node_ip);
  return own;
}

MemberWatch::MemberWatch(NetworkingClient client,
                         std::shared_ptr<httpserver::MemberAddresses> members,
                         std::vector<std::string> always, std::chrono::milliseconds period)
    : client_(std::move(client)),
      members_(std::move(members)),
      always_(std::move(always)),
      period_(period) {
  members_->ReplaceOwn(always_);
  members_->Replace(always_);
  thread_ = std::thread([this] { Loop(); });
}

MemberWatch::~MemberWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

Outcome MemberWatch::Refresh() {
  std::lock_guard refreshing(refresh_mutex_);
  auto rows = client_.GetNodes<v1::DBNetworkingNode>();
  if (!rows) return ErrorOf(rows);
  std::vector<std::string> addresses = always_;
  for (const auto& row : *rows)
    if (!row.IP.empty()) addresses.push_back(row.IP);
  members_->Replace(std::move(addresses));
  return {};
}

void MemberWatch::Loop() {
  pthread_setname_np(pthread_self(), "member-watch");
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    (void)Refresh();  // a failed read keeps what was known
    lock.lock();
    wake_.wait_for(lock, period_, [this] { return stopping_; });
  }
}

Result<MemberHeartbeat> RunMemberHeartbeat(std::string_view address, const std::string& node_ip,
                                           int api_port) {
  auto members = std::make_shared<httpserver::MemberAddresses>();
  auto server = util::RunHeartbeatService(address, members);
  if (!server) return ErrorOf(server);
  MemberHeartbeat heartbeat{.server = std::move(*server)};
  heartbeat.watch = std::make_unique<MemberWatch>(
      NewClientset({.Server = node_ip, .Port = api_port}).networking, std::move(members),
      OwnAddresses(node_ip));
  return heartbeat;
}

}  // namespace quellith::clientset
