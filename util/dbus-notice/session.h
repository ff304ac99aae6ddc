// Internals of the notice layer: one bus connection and the steps on it.
// Included by this package's sources only (it pulls in sdbus-c++).
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/dbus-notice/notice.h"
#include "util/result/result.h"

namespace quellith::dbusnotice {

inline constexpr const char* kServiceName = "org.freedesktop.Notifications";
inline constexpr const char* kServicePath = "/org/freedesktop/Notifications";
inline constexpr const char* kServiceInterface = "org.freedesktop.Notifications";

// A signal of the service's interface as it arrived, read into plain values.
struct ReceivedSignal {
  std::string member;  // "ActionInvoked" or "NotificationClosed"
  std::string sender;
  std::string path;
  bool too_few = false;    // fewer than two arguments
  bool bad_types = false;  // arguments of other types
  std::uint32_t id = 0;
  std::string action;        // ActionInvoked
  std::uint32_t reason = 0;  // NotificationClosed
};

// A connection, the match slots on it and the signals they caught. The
// slots go before the connection on every way out.
struct Session {
  std::unique_ptr<sdbus::IConnection> connection;
  std::string owner;  // unique name of the service's connection
  std::vector<sdbus::Slot> matches;
  std::deque<ReceivedSignal> received;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { matches.clear(); }
};

// Opens a connection to the session bus (SessionBusAddress); fails with the
// cause, unwrapped.
Result<std::unique_ptr<sdbus::IConnection>> Connect(const Settings& settings);

// The unique name of the connection that owns the service's name; fails
// when none does.
Result<std::string> ServiceOwner(sdbus::IConnection& connection);

// Adds the match rules for ActionInvoked and NotificationClosed of the
// service's owner on its path; caught signals go to session.received.
// Fails with "failed to add match for <member>: <cause>".
Outcome setupSignalMatch(Session& session);

// Calls Notify on `destination` with the notice's eight arguments (body
// wrapped, expiry from NoticeTimeout), waiting at most kNotifyReplyLimit.
// Returns the notification id; fails with "failed to call Notify: <cause>".
Result<std::uint32_t> sendNotification(sdbus::IConnection& connection,
                                       const std::string& destination, const Notice& notice);

// Hands the notification id from the caller to the listener.
class IdHandOver {
 public:
  void Give(std::uint32_t id);
  // The id, or none when `stop` was requested first.
  std::optional<std::uint32_t> Take(std::stop_token stop);

 private:
  std::mutex mutex_;
  std::condition_variable_any given_;
  std::optional<std::uint32_t> id_;
};

// The listener: waits for the id, then for the first answer signal of that
// notification, or until kAnswerGrace after the notice's expiry (then the
// notice is closed and "close" handled as for reason 1). A stop request ends
// it with success. It owns the session's connection from the moment the id
// is handed over. Once `abandoned` (when given) answers true the notice is
// closed and the wait ends with the withdrawal failure of
// SendNoticeAndHandleResponse, the handler not called.
Outcome listenForSignals(std::stop_token stop, Session& session, IdHandOver& id_hand_over,
                         const AnswerHandler& handler, std::chrono::milliseconds expiry,
                         const std::function<bool()>& abandoned = {});

// SendNotice and SendNoticeAndHandleResponse without their guard against
// exceptions.
Outcome ShowNotice(const Notice& notice, const Settings& settings);
Outcome ShowNoticeAndWait(const Notice& notice, const AnswerHandler& handler,
                          const Settings& settings, const std::function<bool()>& abandoned = {});

}  // namespace quellith::dbusnotice
