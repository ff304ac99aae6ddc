// The texts of the consent exchange, shown on the desktops of both nodes.
#pragma once

#include <string_view>

namespace quellith::sendnotice {

// The consent request; arguments: the asking node's host name and IP.
inline constexpr std::string_view kRequestSummary = "算力共享组网申请";
inline constexpr std::string_view kRequestMessage =
    "来自ip地址\"{}({})\" 的算力共享申请，加入后将共享闲置计算资源，是否允许？";
// The answers; arguments: the answering node's host name and its IP as the
// asking node named it.
inline constexpr std::string_view kAgreedSummary = "组网申请成功";
inline constexpr std::string_view kAgreedMessage =
    "{}({})通过了您的算力共享申请请求，您可以继续后续操作！";
inline constexpr std::string_view kRefusedSummary = "组网申请失败";
inline constexpr std::string_view kRefusedMessage =
    "{}({})拒绝了您的算力共享申请，请与对方确认后再试！";
inline constexpr std::string_view kUnansweredSummary = "组网申请失败";
inline constexpr std::string_view kUnansweredMessage = "{}({})组网申请未处理，请求超时！";

// The line below a notice's body that names the address the request came
// from, as this node saw it; argument: that address. Its mark (kSourceMark)
// is taken out of every text another node writes, so that no such text can
// pass for this line.
inline constexpr std::string_view kSourceMark = "本机核实";
inline constexpr std::string_view kSourceLine = "此通知经本机核实来自：{}";

}  // namespace quellith::sendnotice
