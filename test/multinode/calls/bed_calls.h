// What tests on the multi-node bed do with a node's API server again and
// again: a request sent from inside one node to another, the node's
// administrator token, the member list pushed through "/sync" as the
// leader's networking daemon pushes it, the member and action tables read
// back, and a node's desktop (a private session bus with the test
// notification service, and the recording systemctl). Include from tests
// only.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test/multinode/testbed.h"
#include "test/systemctl/recording_systemctl.h"
#include "util/dbus-notice/testing/notification_service.h"
#include "util/dbus-notice/testing/private_bus.h"
#include "util/result/result.h"

namespace quellith::testbed {

// What a route answered: code, message and the data (decoded once more
// when it is a JSON text holding JSON). A transport failure or a status
// other than 200 is code 1 with the cause as the message.
struct Reply {
  int code = 1;
  std::string message;
  nlohmann::json data;
  // The data as text: the text itself when it is one, else its JSON.
  std::string Text() const;
};

struct Request {
  std::string method = "GET";
  std::string path;  // under /duzed-quellith/api
  std::string query;
  std::string body;
  std::string token;
  int read_timeout_s = 30;
  // The local account whose socket the request leaves from (0: root).
  unsigned account = 0;
};

// The desktop user of every bed node: Desktop::Attach gives the node's
// session bus to this account, which may then use the node's desktop
// routes as root may.
inline constexpr unsigned kDesktopUid = 4242;

// Sends the request from inside node `from` to the API server of `to`
// (its bed address; "" for 127.0.0.1 inside `from`).
Reply Call(TestBed& bed, std::string_view from, std::string_view to, const Request& request);

// POSTs `body` to `path` on the node's own API server with `token`: "" when
// it succeeds, else the reply's message ("failed" when it has none).
std::string Post(TestBed& bed, std::string_view node, const std::string& path,
                 const std::string& body, const std::string& token);

// The node's administrator token, fetched from inside the node; "" (and a
// test failure) when it cannot be had.
std::string AdminToken(TestBed& bed, std::string_view node);

// The body of "/sync" naming each node (with its bed type and the given
// status) as a member, in that order: the first one leads.
std::string SyncBody(TestBed& bed, const std::vector<std::pair<std::string, std::string>>& members);

// Pushes SyncBody(members) to `node` with its administrator token; the
// reply's message when it fails, else "".
std::string Sync(TestBed& bed, std::string_view node,
                 const std::vector<std::pair<std::string, std::string>>& members);

// "ip order status" of every member row of the node, in relative order.
std::vector<std::string> Members(TestBed& bed, std::string_view node);

// "<kind> <ips> <created_by or ->" of every action of the node, newest
// first (kind 0 a join, 1 a leave).
std::vector<std::string> Actions(TestBed& bed, std::string_view node);

// Polls `done` every 200 ms until it holds; false when it has not within
// `wait` (asked once more at the end).
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds wait);

// How often `text` occurs in `log` (a daemon's cycles, by their first line).
int Occurrences(std::string_view log, std::string_view text);

// The last `bytes` of each program's log, headed by its name, for a
// failure's message.
std::string LogTails(const TestBed& bed, const std::map<std::string, int>& handles,
                     size_t bytes = 6000);

// A node's desktop and service manager. Attach writes them into the node's
// API server configuration, its bus owned by kDesktopUid; call it before
// StartApiServer.
struct Desktop {
  std::unique_ptr<dbusnotice::testing::PrivateBus> bus;
  std::unique_ptr<dbusnotice::testing::NotificationService> service;
  std::unique_ptr<testfixture::RecordingSystemctl> systemd;

  static Result<Desktop> Attach(TestBed& bed, std::string_view node);
};

}  // namespace quellith::testbed
