#include "pkg/externalapiserver/send-notice/send_notice.h"

#include <fmt/format.h>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/port.h"
#include "pkg/clientset/networking_client.h"
#include "pkg/externalapiserver/send-notice/texts.h"
#include "util/common/hostname.h"
#include "util/log/log.h"
#include "util/restful/client.h"
#include "util/result/echo.h"

namespace quellith::sendnotice {
namespace {

std::string AppName(const NoticeInfo& info) {
  return info.AppNameKey.empty() ? std::string(kDefaultAppName) : info.AppNameKey;
}

std::int32_t Timeout(const NoticeInfo& info) {
  return info.TimeOut == 0 ? static_cast<std::int32_t>(dbusnotice::kDefaultTimeout.count())
                           : info.TimeOut;
}

// Posts the info to the send-notice route of `address` from `source`,
// without a token.
Outcome Post(const NoticeInfo& info, std::string_view address, std::string_view source,
             const clientset::Params& params, std::optional<std::chrono::milliseconds> deadline,
             const Settings& settings) {
  const int port = settings.api_port != 0 ? settings.api_port : v1::APIServerPort();
  return clientset::NetworkingClient{
      .address = std::string(address), .port = port, .sourceAddress = std::string(source)}
      .SendNotice(v1::ToJson(info), params, deadline);
}

}  // namespace

Result<std::string> ConnectNode(std::string_view origin_ip, std::string_view target_ip,
                                std::int32_t timeout_ms, const Settings& settings) {
  auto host = util::GetHostName();
  if (!host) return ErrorOf(host);
  const NoticeInfo info{.OriginIp = std::string(origin_ip),
                        .TargetIp = std::string(target_ip),
                        .Summary = std::string(kRequestSummary),
                        .Message = fmt::format(fmt::runtime(kRequestMessage), *host, origin_ip),
                        .TimeOut = timeout_ms};
  // The target replies only once its person has answered or its own wait
  // has ended (kAnswerGrace after the expiry), so the ordinary few seconds
  // would fail nearly every answer given by a person.
  const auto deadline =
      std::chrono::milliseconds(dbusnotice::NoticeTimeout(timeout_ms)) + kReplyGrace;
  auto posted = Post(info, target_ip, origin_ip, {"handle_action=true"}, deadline, settings);
  if (!posted) return ErrorOf(posted);
  return fmt::format("connect {} success.", Echo(target_ip));
}

dbusnotice::Notice makeApplyConnectNotice(const NoticeInfo& info) {
  return dbusnotice::Notice{
      .AppName = AppName(info),
      .ReplacesID = 0,
      .AppIcon = "",
      .Summary = info.Summary,
      .Body = info.Message,
      .Actions = {std::string(kApprovedAction), "同意", std::string(kRejectedAction), "拒绝"},
      .Hints = {{"x", std::int32_t{0}}, {"y", std::int32_t{0}}},
      .Timeout = Timeout(info),
      .OriginNodeIp = info.OriginIp,
      .TargetNodeIp = info.TargetIp};
}

Outcome handleUseAction(const std::optional<std::string>& action, const NoticeInfo& info,
                        const Settings& settings) {
  if (!action) return std::unexpected(std::string("use action is nil."));
  auto host = util::GetHostName();
  if (!host) return ErrorOf(host);
  std::string_view summary;
  std::string_view message;
  if (*action == dbusnotice::kCloseAction) {
    summary = kUnansweredSummary;
    message = kUnansweredMessage;
  } else if (*action == kApprovedAction) {
    summary = kAgreedSummary;
    message = kAgreedMessage;
  } else if (*action == kRejectedAction) {
    summary = kRefusedSummary;
    message = kRefusedMessage;
  } else {
    return std::unexpected(std::string("unknown action."));
  }
  const NoticeInfo answer{.OriginIp = info.TargetIp,
                          .TargetIp = info.OriginIp,
                          .Summary = std::string(summary),
                          .Message = fmt::format(fmt::runtime(message), *host, info.TargetIp),
                          .TimeOut = kAnswerTimeout};
  // Sent from the address the origin asked, so that the origin can tell
  // the answer comes from the node it asked.
  return Post(answer, info.OriginIp, info.TargetIp, {}, std::nullopt, settings);
}

namespace {

// The notice as shown: with `source`, the texts another node wrote lose
// the mark of the source line, which then names `source`, and the sender is
// this system whatever name the other node asked for: a desktop shows the
// application name as the notice's sender ("System Update" would pass for
// the machine's own).
dbusnotice::Notice Shown(dbusnotice::Notice notice, std::string_view source) {
  if (source.empty()) return notice;
  notice.AppName = std::string(kDefaultAppName);
  notice.Summary = WithoutSourceMark(std::move(notice.Summary));
  notice.Body = WithoutSourceMark(std::move(notice.Body));
  notice.SourceLine = fmt::format(fmt::runtime(kSourceLine), source);
  return notice;
}

}  // namespace

Result<std::string> SendNotice(const NoticeInfo& info, bool handle_action, const Settings& settings,
                               PendingConsents& pending, std::string_view source,
                               const std::function<bool()>& caller_gone) {
  if (!handle_action) {
    const dbusnotice::Notice notice{.AppName = AppName(info),
                                    .Summary = info.Summary,
                                    .Body = info.Message,
                                    .Timeout = Timeout(info),
                                    .OriginNodeIp = info.OriginIp,
                                    .TargetNodeIp = info.TargetIp};
    auto sent = dbusnotice::SendNotice(Shown(notice, source), settings.bus);
    if (!sent) return ErrorOf(sent);
    return std::string("Send notice success.");
  }
  auto hold = pending.Acquire(info.OriginIp);
  if (!hold) return ErrorOf(hold);
  auto handled = dbusnotice::SendNoticeAndHandleResponse(
      Shown(makeApplyConnectNotice(info), source),
      [&](std::string_view action) { return handleUseAction(std::string(action), info, settings); },
      settings.bus, caller_gone);
  if (!handled) return ErrorOf(handled);
  return std::string("Send notice and handle use action response success.");
}

}  // namespace quellith::sendnotice
