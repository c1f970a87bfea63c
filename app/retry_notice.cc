/*
 * Turns an engine Failure into the Chinese words the window shows and, together with a
 * RetryReport's wait, into the retry notice. FailureWords picks one fixed phrase for each
 * FailureCode and fills in the host, the host and port, or the reply status where the code carries
 * one. RetryNoticeText puts those words in front of the wait.
 */
#include "app/retry_notice.h"

namespace zorvane::app {
namespace {

// Builds host:port for the connect messages. A port of 0 or less gives the host alone. A host that
// contains a colon and does not start with a bracket is taken as an IPv6 literal and bracketed:
// "::1" with 8080 gives "[::1]:8080", while "example.com" with 80 gives "example.com:80".
std::string HostPort(const Failure& f) {
  if (f.port <= 0) return f.host;
  const bool v6 = f.host.find(':') != std::string::npos && f.host.front() != '[';
  return (v6 ? "[" + f.host + "]" : f.host) + ":" + std::to_string(f.port);
}

// Appends the status in brackets after the words; for example, status 503 ends the text with
// [503].
std::string Numbered(const char* words, int status) {
  return std::string(words) + ", 返回号[" + std::to_string(status) + "]";
}

}  // namespace

std::string FailureWords(const Failure& f) {
  switch (f.code) {
    case FailureCode::kNone: return "";
    case FailureCode::kNameNotResolved: return "解析域名 [" + f.host + "]出错";
    case FailureCode::kProxyNameNotResolved: return "解析代理服务器域名 [" + f.host + "]出错";
    case FailureCode::kConnectionRefused: return "连接 [" + HostPort(f) + "]失败";
    case FailureCode::kConnectTimedOut: return "连接 [" + HostPort(f) + "]超时";
    case FailureCode::kTimedOut: return "接收数据超时";
    case FailureCode::kConnectionClosed: return "服务器关闭了连接";
    case FailureCode::kNetworkError: return "网络连接错误";
    case FailureCode::kRequestTooLong: return "请求过长";
    case FailureCode::kHeadTooLong: return "HTTP返回头部信息过长";
    case FailureCode::kHttpStatus: return Numbered("服务器返回错误", f.status);
    case FailureCode::kServerBusy: return Numbered("服务器暂时无法处理请求", f.status);
    case FailureCode::kCredentialsRefused: return "服务器拒绝了用户名或密码";
    case FailureCode::kProxyRefused: return Numbered("代理服务器拒绝建立隧道", f.status);
    case FailureCode::kTlsUnavailable: return "此版本不支持HTTPS";
    case FailureCode::kTlsSetup: return "TLS初始化失败";
    case FailureCode::kTlsHandshake: return "TLS握手失败";
    case FailureCode::kCertificateRejected: return "证书验证失败 [" + f.host + "]";
    case FailureCode::kRedirectInvalid: return "获得重定向信息错误";
    case FailureCode::kTooManyRedirects: return "重定向次数过多";
    case FailureCode::kRedirectUnsupported: return "不支持的重定向";
    case FailureCode::kSizeUnknown: return "无法获得文件大小";
    case FailureCode::kInvalidLength: return "返回的文件长度无效";
    case FailureCode::kWrongRange: return "返回的数据范围无效";
    case FailureCode::kFileChanged: return "服务器上的文件已改变";
    case FailureCode::kValidatorsDiffer: return "服务器对不同的连接给出了不同的文件标识";
    case FailureCode::kInsecureRedirect: return "拒绝从https重定向到http";
    case FailureCode::kRangesRefused: return "服务器不支持断点续传";
    case FailureCode::kFtpReply: return Numbered("服务器返回错误", f.status);
    case FailureCode::kNoSuchFile: return "文件不存在";
    case FailureCode::kLoginFailed: return "登录失败";
    case FailureCode::kDataConnection: return "数据通道连接失败";
    case FailureCode::kTransferCut: return "数据传输未完成";
    case FailureCode::kProtocolError: return "服务器协议错误";
    case FailureCode::kPlaylistInvalid: return "播放列表无法读取";
    case FailureCode::kStreamRefused: return "不支持下载此流";
    case FailureCode::kRemuxFailed: return "分段合并失败";
    case FailureCode::kLocalFile: return "写入文件错误";
    case FailureCode::kUnsafeLocalPath: return "本地文件是符号链接或特殊文件, 拒绝写入";
    case FailureCode::kDiskFull: return "磁盘空间不足";
    case FailureCode::kNameClash: return "发现同名文件";
    case FailureCode::kStopped: return "下载已停止";
    case FailureCode::kIncomplete: return "下载未完成";
  }
  // Reached only for a value outside the listed enumerators, which gets no words, as kNone does.
  return "";
}

std::string RetryNoticeText(const RetryReport& report) {
  // The wait is shown in whole seconds, truncated: 5999 ms shows 5, and anything under 1000 ms
  // shows 0.
  const std::string wait = std::to_string(report.waitMs / 1000) + "秒后重试";
  const std::string why = FailureWords(report.cause);
  // A cause without words leaves the wait on its own, without the full-width comma in front.
  return why.empty() ? wait : why + "，" + wait;
}

}  // namespace zorvane::app
