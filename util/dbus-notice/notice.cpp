#include "util/dbus-notice/notice.h"

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <future>
#include <thread>

#include "util/dbus-notice/markup.h"
#include "util/dbus-notice/session.h"
#include "util/dbus-notice/wrap.h"
#include "util/log/log.h"

namespace quellith::dbusnotice {
namespace {

std::string Describe(const sdbus::Error& error) {
  if (error.getMessage().empty()) return error.getName();
  return fmt::format("{}: {}", error.getName(), error.getMessage());
}

sdbus::Variant ToVariant(const Hint& hint) {
  return std::visit([](const auto& value) { return sdbus::Variant(value); }, hint);
}

Outcome AddMatch(Session& session, std::string_view member) {
  const std::string rule =
      fmt::format("type='signal',sender='{}',path='{}',interface='{}',member='{}'", session.owner,
                  kServicePath, kServiceInterface, member);
  try {
    session.matches.push_back(
        session.connection->addMatch(rule, [&session](sdbus::Message& message) {
          ReceivedSignal signal{.member = message.getMemberName(),
                                .sender = message.getSender(),
                                .path = message.getPath()};
          try {
            message >> signal.id;
            if (!message) signal.too_few = true;
            if (!signal.too_few && signal.member == "ActionInvoked") {
              message >> signal.action;
            } else if (!signal.too_few) {
              message >> signal.reason;
            }
            if (!message) signal.too_few = true;
          } catch (const sdbus::Error&) {
            signal.bad_types = true;
          }
          session.received.push_back(std::move(signal));
        }));
  } catch (const sdbus::Error& e) {
    return std::unexpected(fmt::format("failed to add match for {}: {}", member, Describe(e)));
  }
  return {};
}

}  // namespace

std::int32_t NoticeTimeout(std::int32_t timeout_ms) {
  if (timeout_ms <= 0) return static_cast<std::int32_t>(kDefaultTimeout.count());
  return std::min(timeout_ms, static_cast<std::int32_t>(kMaxTimeout.count()));
}

std::string SessionBusAddress(const Settings& settings) {
  if (!settings.session_bus.empty()) return settings.session_bus;
  const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return env == nullptr ? std::string() : std::string(env);
}

Result<std::unique_ptr<sdbus::IConnection>> Connect(const Settings& settings) {
  const std::string address = SessionBusAddress(settings);
  if (address.empty()) {
    return std::unexpected(
        std::string("no session bus address: neither the setting session-bus nor "
                    "DBUS_SESSION_BUS_ADDRESS is set"));
  }
  try {
    auto connection = sdbus::createSessionBusConnectionWithAddress(address);
    // Bounds every call on the connection, the bus's own included.
    connection->setMethodCallTimeout(kNotifyReplyLimit);
    return connection;
  } catch (const sdbus::Error& e) {
    return std::unexpected(Describe(e));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Result<std::string> ServiceOwner(sdbus::IConnection& connection) {
  try {
    auto bus = sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    std::string owner;
    bus->callMethod("GetNameOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(std::string(kServiceName))
        .storeResultsTo(owner);
    return owner;
  } catch (const sdbus::Error& e) {
    return std::unexpected(Describe(e));
  }
}

Outcome setupSignalMatch(Session& session) {
  auto invoked = AddMatch(session, "ActionInvoked");
  if (!invoked) return invoked;
  return AddMatch(session, "NotificationClosed");
}

Result<std::uint32_t> sendNotification(sdbus::IConnection& connection,
                                       const std::string& destination, const Notice& notice) {
  try {
    std::map<std::string, sdbus::Variant> hints;
    for (const auto& [key, value] : notice.Hints) hints.emplace(key, ToVariant(value));
    auto service = sdbus::createProxy(connection, destination, kServicePath);
    std::uint32_t id = 0;
    // The service reads the body as markup, and some read the summary so
    // too; both texts are plain text.
    const std::string summary = EscapeMarkup(notice.Summary);
    std::string body = EscapeMarkup(wrapText(notice.Body, kWrapWidth));
    if (!notice.SourceLine.empty()) {
      body += (body.empty() ? "" : "\n") + EscapeMarkup(notice.SourceLine);
    }
    service->callMethod("Notify")
        .onInterface(kServiceInterface)
        .withTimeout(kNotifyReplyLimit)
        .withArguments(notice.AppName, notice.ReplacesID, notice.AppIcon, summary, body,
                       notice.Actions, hints, NoticeTimeout(notice.Timeout))
        .storeResultsTo(id);
    return id;
  } catch (const sdbus::Error& e) {
    return std::unexpected(fmt::format("failed to call Notify: {}", Describe(e)));
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("failed to call Notify: {}", e.what()));
  }
}

Outcome SendNotice(const Notice& notice, const Settings& settings) {
  try {
    return ShowNotice(notice, settings);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Error sending notification: {}", e.what()));
  }
}

Outcome SendNoticeAndHandleResponse(const Notice& notice, const AnswerHandler& handler,
                                    const Settings& settings,
                                    const std::function<bool()>& abandoned) {
  try {
    return ShowNoticeAndWait(notice, handler, settings, abandoned);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Error sending notification: {}", e.what()));
  }
}

Outcome ShowNotice(const Notice& notice, const Settings& settings) {
  auto connection = Connect(settings);
  if (!connection) {
    return std::unexpected(fmt::format("Error connecting to session bus: {}", connection.error()));
  }
  auto sent = sendNotification(**connection, kServiceName, notice);
  if (!sent) return std::unexpected(fmt::format("Error sending notification: {}", sent.error()));
  log::Info("Send notice success.");
  return {};
}

Outcome ShowNoticeAndWait(const Notice& notice, const AnswerHandler& handler,
                          const Settings& settings, const std::function<bool()>& abandoned) {
  Session session;
  auto connection = Connect(settings);
  if (!connection) {
    return std::unexpected(fmt::format("Error connecting to session bus: {}", connection.error()));
  }
  session.connection = std::move(*connection);
  // Answers count only from the connection that shows the notice, so it is
  // named before anything is shown or matched.
  auto owner = ServiceOwner(*session.connection);
  if (!owner) {
    return std::unexpected(
        fmt::format("Error sending notification: failed to call Notify: {}", owner.error()));
  }
  session.owner = std::move(*owner);
  auto matched = setupSignalMatch(session);
  if (!matched) {
    return std::unexpected(fmt::format("Error setting up signal matches: {}", matched.error()));
  }

  const std::chrono::milliseconds expiry{NoticeTimeout(notice.Timeout)};
  IdHandOver id_hand_over;
  // The listener's one outcome; a promise never blocks the listener, so it
  // ends even when this caller has already given up on it.
  std::promise<Outcome> outcome_slot;
  auto outcome = outcome_slot.get_future();
  // The listener; joining it is the hand-off's closing step, on every way
  // out (the stop request makes a listener still waiting for the id end).
  std::jthread listener([&](std::stop_token stop) {
    Outcome heard;
    try {
      heard = listenForSignals(stop, session, id_hand_over, handler, expiry, abandoned);
    } catch (const std::exception& e) {
      heard = std::unexpected(fmt::format("listen signal error, {}", e.what()));
    }
    outcome_slot.set_value(std::move(heard));
  });

  auto id = sendNotification(*session.connection, session.owner, notice);
  if (!id) {
    listener.request_stop();
    listener.join();
    return std::unexpected(fmt::format("Error sending notification: {}", id.error()));
  }
  id_hand_over.Give(*id);
  auto result = outcome.get();
  listener.join();
  if (!result) return result;
  log::Info("Send notice success and handle response success.");
  return {};
}

}  // namespace quellith::dbusnotice
