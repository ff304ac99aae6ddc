#include <fmt/format.h>
#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "util/dbus-notice/session.h"
#include "util/log/log.h"
#include "util/result/result.h"

namespace quellith::dbusnotice {
namespace {

using Clock = std::chrono::steady_clock;
using Outcome = Outcome;

// The longest single wait on the connection, so that a stop request is seen
// promptly.
constexpr std::chrono::milliseconds kPollSlice{100};
// How long the request to close an expired notice may take.
constexpr std::chrono::seconds kCloseCallLimit{3};

std::string ReasonText(std::uint32_t reason) {
  switch (reason) {
    case 1:
      return "timeout";
    case 2:
      return "user dismissed";
    case 3:
      return "close notification requested";
    default:
      return fmt::format("unknown reason ({})", reason);
  }
}

// A notice closed unanswered: the handler learns of it, and the call fails
// whatever the handler says.
Outcome Closed(std::uint32_t reason, const AnswerHandler& handler) {
  std::string sentence = fmt::format("notification closed because of {}.", ReasonText(reason));
  auto handled = handler(kCloseAction);
  if (!handled) {
    sentence =
        fmt::format("{}, and notification closed handleFunc failed, {}", sentence, handled.error());
  }
  return std::unexpected(fmt::format("{}.", sentence));
}

Outcome Invoked(const std::string& action, const AnswerHandler& handler) {
  auto handled = handler(action);
  if (!handled) {
    return std::unexpected(fmt::format(
        "handle notice response failed, action={} handle func error: {}", action, handled.error()));
  }
  if (action == kRejectedAction) {
    return std::unexpected(std::string("request had been rejected by user."));
  }
  return {};
}

// The outcome of a signal that concerns the notice, or none for a signal
// that does not and is passed over.
std::optional<Outcome> Judge(const ReceivedSignal& signal, const Session& session, std::uint32_t id,
                             const AnswerHandler& handler) {
  const std::string name = fmt::format("{}.{}", kServiceInterface, signal.member);
  if (signal.sender != session.owner || signal.path != kServicePath) {
    if (log::V(5)) {
      log::Info("Ignored signal {} from {} on {}: not the notification service.", name,
                signal.sender, signal.path);
    }
    return std::nullopt;
  }
  if (signal.member != "ActionInvoked" && signal.member != "NotificationClosed") {
    return Outcome(std::unexpected(fmt::format("Unhandled signal: {}", name)));
  }
  if (signal.too_few) {
    return Outcome(std::unexpected(fmt::format(
        "listen signal error, Unexpected number of arguments in {} signal", signal.member)));
  }
  if (signal.bad_types) {
    return Outcome(std::unexpected(
        fmt::format("listen signal error, unexpected argument types in {} signal", signal.member)));
  }
  if (signal.id != id) {
    if (log::V(5)) {
      log::Info("Ignored signal {} for notification ID {}, waiting for ID {}.", name, signal.id,
                id);
    }
    return std::nullopt;
  }
  if (log::V(5)) log::Info("Received signal: {}\n", name);
  if (signal.member == "ActionInvoked") {
    if (log::V(5)) log::Info("Notification ID {} action invoked: {}\n", signal.id, signal.action);
    return Invoked(signal.action, handler);
  }
  if (log::V(5)) {
    log::Info("Notification ID {} closed with reason: {}\n", signal.id, ReasonText(signal.reason));
  }
  return Closed(signal.reason, handler);
}

// Asks the service to take the notice down, so that a late click cannot
// count as an answer anybody waits for.
void CloseNotification(Session& session, std::uint32_t id) {
  try {
    auto service = sdbus::createProxy(*session.connection, session.owner, kServicePath);
    service->callMethod("CloseNotification")
        .onInterface(kServiceInterface)
        .withTimeout(kCloseCallLimit)
        .withArguments(id);
  } catch (const sdbus::Error& e) {
    log::Warning("close expired notification {} failed, {}", id, e.getMessage());
  }
}

// Waits on the connection's descriptor for at most `limit`.
void WaitForTraffic(sdbus::IConnection& connection, std::chrono::milliseconds limit) {
  const auto poll_data = connection.getEventLoopPollData();
  int timeout = static_cast<int>(limit.count());
  const int own = poll_data.getPollTimeout();
  if (own >= 0) timeout = std::min(timeout, own);
  pollfd fd{.fd = poll_data.fd, .events = poll_data.events, .revents = 0};
  ::poll(&fd, 1, timeout);
}

}  // namespace

void IdHandOver::Give(std::uint32_t id) {
  {
    std::lock_guard lock(mutex_);
    id_ = id;
  }
  given_.notify_all();
}

std::optional<std::uint32_t> IdHandOver::Take(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!given_.wait(lock, stop, [&] { return id_.has_value(); })) return std::nullopt;
  return id_;
}

Outcome listenForSignals(std::stop_token stop, Session& session, IdHandOver& id_hand_over,
                         const AnswerHandler& handler, std::chrono::milliseconds expiry,
                         const std::function<bool()>& abandoned) {
  if (log::V(5)) log::Info("Starting to listen for signals...");
  auto stopped = [] {
    log::Info("Stopping signal listener due to context cancellation.");
    return Outcome{};
  };
  // Signals that arrive before Notify's reply wait in the connection's queue
  // until the id they are judged against is known.
  const auto id = id_hand_over.Take(stop);
  if (!id) return stopped();
  const auto deadline = Clock::now() + expiry + kAnswerGrace;
  try {
    while (true) {
      if (stop.stop_requested()) return stopped();
      while (!session.received.empty()) {
        const ReceivedSignal signal = std::move(session.received.front());
        session.received.pop_front();
        if (auto outcome = Judge(signal, session, *id, handler)) return *outcome;
      }
      if (session.connection->processPendingRequest()) continue;
      if (abandoned && abandoned()) {
        // Nobody waits for the answer any more: the notice goes, so that a
        // later click answers nothing, and its place is free again.
        log::Info("Notification ID {}: the asker went away, withdrawing it.", *id);
        CloseNotification(session, *id);
        return std::unexpected(
            std::string("the asker went away before an answer, the notice was withdrawn."));
      }
      const auto now = Clock::now();
      if (now >= deadline) break;
      WaitForTraffic(
          *session.connection,
          std::min(kPollSlice, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
    }
  } catch (const sdbus::Error& e) {
    return std::unexpected(fmt::format("listen signal error, {}", e.getMessage()));
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("listen signal error, {}", e.what()));
  }
  log::Warning("Notification ID {} got no answer within its expiry, closing it.", *id);
  CloseNotification(session, *id);
  return Closed(1, handler);
}

}  // namespace quellith::dbusnotice
