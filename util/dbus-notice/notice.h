// Desktop notices through the notification service on the D-Bus session bus
// (org.freedesktop.Notifications): a plain notice, or one with action
// buttons whose answer is waited for and handed to a handler.
//
// Every notice opens its own bus connection and closes it before returning.
// Answers are taken only from the connection that owns the service's name,
// on its object path, and only for the notification id that Notify
// returned; anything else on the bus is logged at verbosity 5 and ignored.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result/result.h"

namespace quellith::dbusnotice {

// Where the session bus is.
struct Settings {
  // A D-Bus address ("unix:path=/run/user/1000/bus"); empty: the process's
  // DBUS_SESSION_BUS_ADDRESS.
  std::string session_bus;
};

// A hint value; the service receives it as a variant of this type.
using Hint = std::variant<std::int32_t, std::string>;

// One desktop notification.
struct Notice {
  std::string AppName;
  std::uint32_t ReplacesID = 0;
  std::string AppIcon;
  std::string Summary;
  // Plain text: wrapped at kWrapWidth bytes, then escaped for the service,
  // which reads bodies as markup.
  std::string Body;
  // Shown on a line of its own below the wrapped body (none when empty),
  // escaped as the body is: the wrapping cannot join body text to it or
  // break it.
  std::string SourceLine;
  std::vector<std::string> Actions;  // pairs of action key and button label
  std::map<std::string, Hint> Hints;
  std::int32_t Timeout = 0;  // expiry in ms; see NoticeTimeout
  std::string OriginNodeIp;  // carried, not sent to the service
  std::string TargetNodeIp;  // carried, not sent to the service
};

// The key the answer handler receives when the notice closed unanswered.
inline constexpr std::string_view kCloseAction = "close";
// The action key that counts as a refusal.
inline constexpr std::string_view kRejectedAction = "rejected_action";

// Expiry used when a notice names none (0 or less), and the longest one.
inline constexpr std::chrono::milliseconds kDefaultTimeout{30000};
inline constexpr std::chrono::milliseconds kMaxTimeout{std::chrono::minutes(10)};
// How long the Notify call may wait for the service's reply.
inline constexpr std::chrono::seconds kNotifyReplyLimit{25};
// How long after the expiry an answer is still waited for.
inline constexpr std::chrono::seconds kAnswerGrace{5};

// The expiry a notice is shown with and waited for: 30000 ms for 0 or less,
// at most ten minutes.
std::int32_t NoticeTimeout(std::int32_t timeout_ms);

// Handles the answer: the action key, or kCloseAction. Its failure becomes
// part of the answered call's failure.
using AnswerHandler = std::function<Outcome(std::string_view action)>;

// The bus address to use: settings.session_bus, else DBUS_SESSION_BUS_ADDRESS;
// empty when neither is set.
std::string SessionBusAddress(const Settings& settings);

// The desktop user: the account that owns the socket of the bus that
// `settings` names (SessionBusAddress; of several addresses the first
// "unix:path=" one, its %-escapes decoded), and only while no other account
// could have put that socket there. So the path is absolute, names no "."
// or "..", passes through no symbolic link and ends in a socket; its
// directory belongs to root or to the socket's owner and no group or other
// account may write it (a sticky one such as /tmp counts as writable by
// others); and each directory above it belongs to root or to that owner
// and is writable by no other account, unless it is sticky and the entry
// below it belongs to root (which no other account can make or replace).
// Fails with "no desktop user, <why>" otherwise, and when no bus is set:
// then no account is the desktop user. Reads only file metadata.
Result<uid_t> SessionBusOwner(const Settings& settings);

// What the API server says at start of the desktop user that SessionBusOwner
// finds now: "the desktop user of this node's local routes is uid <n>, the
// owner of the session bus <path>" or "<its error>: only root may use this
// node's local routes that change it".
std::string DesktopUserNotice(const Settings& settings);

// Shows the notice and returns once the service has accepted it (logged as
// "Send notice success."). Fails with "Error connecting to session bus: <cause>"
// or "Error sending notification: failed to call Notify: <cause>".
Outcome SendNotice(const Notice& notice, const Settings& settings);

// Shows the notice, waits for its answer and calls the handler with the
// action key, or with kCloseAction when the notice closed unanswered. The
// wait ends at the latest kAnswerGrace after the notice's expiry; that counts
// as a close for "timeout" and the service is asked to close the notice.
// Success only when an action other than kRejectedAction was taken and the
// handler succeeded. Failures:
//   "Error connecting to session bus: <cause>"
//   "Error setting up signal matches: <cause>"
//   "Error sending notification: failed to call Notify: <cause>"
//   "request had been rejected by user."
//   "handle notice response failed, action=<key> handle func error: <cause>"
//   "notification closed because of <reason>.." (with ", and notification
//     closed handleFunc failed, <cause>" before the last period when the
//     handler failed)
//   "listen signal error, ..." for a signal of the wrong shape.
//   "the asker went away before an answer, the notice was withdrawn." once
//     `abandoned` (asked every 100 ms or so while waiting) answers true:
//     the service is asked to close the notice and the handler is not called.
Outcome SendNoticeAndHandleResponse(const Notice& notice, const AnswerHandler& handler,
                                    const Settings& settings,
                                    const std::function<bool()>& abandoned = {});

}  // namespace quellith::dbusnotice
