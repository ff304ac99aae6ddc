// Our own notification service for tests, on a bus of the test's choosing:
// it owns org.freedesktop.Notifications, serves Notify (recording its eight
// arguments and answering ids 1, 2, 3, ...), CloseNotification,
// GetCapabilities and GetServerInformation, and answers each notice as the
// test scripted it beforehand.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quellith::dbusnotice::testing {

inline constexpr const char* kNotifications = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

// One Notify call as the service received it. Hints are kept as
// "<signature>:<value>" ("i:0").
struct NotifyCall {
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::map<std::string, std::string> hints;
  std::int32_t timeout = 0;
  std::uint32_t id = 0;  // the id the service answered
};

// One signal the service sends about a notice; gets the notice's id.
using Emission = std::function<void(sdbus::IObject& object, std::uint32_t id)>;

// ActionInvoked(id, key).
Emission Action(std::string key);
// NotificationClosed(id, reason).
Emission Close(std::uint32_t reason);
// ActionInvoked(id + offset, key): a signal about another notice.
Emission ActionForOtherId(std::uint32_t offset, std::string key);
// ActionInvoked with a string where the id belongs.
Emission MalformedAction();

// How the service answers one notice: signals sent in order after Notify
// has replied (each after `pause`), and signals sent before the reply.
struct Script {
  std::vector<Emission> after;
  std::vector<Emission> before_reply;
  std::chrono::milliseconds pause{50};
  // Notify answers this D-Bus error name instead of an id (the call is
  // still recorded, with id 0).
  std::string refuse;
};

class NotificationService {
 public:
  // Connects to the bus at `address` and takes the name; throws
  // sdbus::Error when it cannot.
  explicit NotificationService(const std::string& address);
  ~NotificationService();

  // The script for the next notice without one; notices beyond the queued
  // scripts get no answer at all.
  void Next(Script script);

  std::vector<NotifyCall> Calls() const;
  std::vector<std::uint32_t> Closed() const;  // ids of CloseNotification
  std::string UniqueName() const { return connection_->getUniqueName(); }

 private:
  std::uint32_t Notify(NotifyCall call);

  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
  mutable std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::vector<Script> scripts_;
  std::vector<NotifyCall> calls_;
  std::vector<std::uint32_t> closed_;
  std::vector<std::jthread> emitters_;
};

// A connection that does not own the service's name but sends the service's
// signals, as any program on the bus could.
class RogueSender {
 public:
  explicit RogueSender(const std::string& address);
  void Send(const Emission& emission, std::uint32_t id);

 private:
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
};

}  // namespace quellith::dbusnotice::testing
