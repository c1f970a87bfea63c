#include "cli/failure_text.h"

#include <cstdlib>
#include <string_view>

#include "net/tls.h"

namespace zorvane::cli {
namespace {

struct CertificateExplanation {
  CertificateProblem problem;
  const char* english;  // follows "the certificate of <host> "
  bool anotherCaHelps;
};

constexpr CertificateExplanation kCertificates[] = {
    {CertificateProblem::kExpired, "has expired", false},
    {CertificateProblem::kNotYetValid, "is not valid yet", false},
    {CertificateProblem::kWrongHost, "is for another host (wrong host)", false},
    {CertificateProblem::kSelfSigned, "is self-signed: its issuer is untrusted", true},
    {CertificateProblem::kUntrustedIssuer, "is from an untrusted issuer", true},
    {CertificateProblem::kOther, "was refused", false},
};

constexpr const char* kTlsSetupPrefix = "TLS初始化失败: ";
constexpr const char* kHandshakePrefix = "TLS握手失败: ";
constexpr const char* kNoTlsHere = "此版本不支持HTTPS";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// "[host]" and "(detail)" as the engine writes them after a certificate problem.
std::string Between(const std::string& text, char open, char close) {
  size_t begin = text.find(open);
  if (begin == std::string::npos) return {};
  size_t end = text.find(close, begin + 1);
  return end == std::string::npos ? std::string() : text.substr(begin + 1, end - begin - 1);
}

// The text between `before` and `after` in `line` when it has that shape.
std::optional<std::string> Framed(const std::string& line, std::string_view before,
                                   std::string_view after) {
  if (line.compare(0, before.size(), before) != 0) return std::nullopt;
  const std::size_t end = line.rfind(after);
  if (end == std::string::npos || end < before.size() || end + after.size() != line.size()) {
    return std::nullopt;
  }
  return line.substr(before.size(), end - before.size());
}

bool Contains(const std::string& line, std::string_view part) {
  return line.find(part) != std::string::npos;
}

}  // namespace

std::string ExplainFailure(const std::string& line) {
  const std::string certificate = kCertificateFailurePrefix;
  if (StartsWith(line, certificate)) {
    const std::string rest = line.substr(certificate.size());
    for (const CertificateExplanation& e : kCertificates) {
      if (!StartsWith(rest, CertificateProblemText(e.problem))) continue;
      std::string out = "the certificate of " + Between(rest, '[', ']') + " " + e.english;
      if (e.problem == CertificateProblem::kOther) out += ": " + Between(rest, '(', ')');
      if (e.anotherCaHelps) out += " (--ca-certificate FILE trusts another CA)";
      return out;
    }
  }
  if (StartsWith(line, kTlsSetupPrefix)) {
    const std::string rest = line.substr(std::string(kTlsSetupPrefix).size());
    if (rest == kNoTlsHere) return "https is not supported by this build for Windows yet";
    return "TLS could not be set up: " + rest;
  }
  if (StartsWith(line, kHandshakePrefix)) {
    return "the TLS handshake failed: " + line.substr(std::string(kHandshakePrefix).size());
  }
  return line;
}


std::string FailureReason(const std::string& engineError, const std::string& lastReply) {
  const std::string& e = engineError;
  if (auto host = Framed(e, "解析域名 [", "]出错")) return "no such host: " + *host;
  if (auto proxy = Framed(e, "解析代理服务器域名 [", "]出错")) {
    return "no such proxy host: " + *proxy;
  }
  if (auto where = Framed(e, "连接 [", "]超时")) return "connecting to " + *where + " timed out";
  if (auto where = Framed(e, "连接 [", "]失败")) return "connection refused by " + *where;
  if (Contains(e, "服务器上的文件已改变")) return "the file changed on the server";
  if (e == "服务器拒绝了用户名或密码") return "the server refused the user name or password";
  if (Contains(e, "返回的数据范围")) return "the server sent other bytes than asked for";
  if (e == "出现错误" || Contains(e, "暂时不支持的返回") || Contains(e, "服务器暂时无法处理请求")) {
    if (lastReply.empty()) return "the server refused the request";
    std::string out = "server answered " + lastReply;
    if (lastReply.find(" 401") != std::string::npos) out += " (--http-user USER gives credentials)";
    return out;
  }
  if (e == "HTTP返回头部信息过长") return "the server's answer head is too long";
  if (e == "无法获得文件大小") return "the server did not tell the file's size";
  if (e == "返回的文件长度无效") return "the server sent an invalid Content-Length";
  if (Contains(e, "重定向次数超过")) return "too many redirects";
  if (e == "获得重定向信息错误") return "a redirect without a location";
  if (Contains(e, "不支持的协议")) return "a redirect the downloader cannot follow";
  if (Contains(e, "请求过长")) return "the address is too long to send";
  if (e == "接收数据超时" || e == "等待接收或发送数据超时" || Contains(e, "没有反应")) {
    return "the server stopped sending (timed out)";
  }
  if (e == "有错误发生" || Contains(e, "远程主机强迫关闭")) return "the server closed the connection";
  if (Contains(e, "创建文件错误")) return "the local file could not be created";
  if (auto path = Framed(e, "本地文件 [", "]是符号链接或特殊文件, 拒绝写入")) {
    return "refused to write to " + *path + ": it is a symbolic link or a special file, not a "
           "regular file";
  }
  if (e == "TLS连接未经close_notify关闭, 数据可能不完整") {
    return "the TLS connection ended without the server's close_notify: the file may be cut short";
  }
  if (e == "文件不存在") return "no such file on the server";
  if (e == "数据传送失败") {
    return lastReply.empty() ? "the server refused to send the file" : "server answered " + lastReply;
  }
  if (e == "数据传输未完成") return "the transfer was cut before the file's end";
  if (e.empty()) return "the task ended before the file was complete";
  return ExplainFailure(e);
}

std::optional<int> RetryWaitSeconds(const std::string& engineText) {
  std::optional<std::string> seconds = Framed(engineText, "等待", "秒后重试");
  if (!seconds || seconds->empty() || seconds->size() > 6) return std::nullopt;
  for (char c : *seconds) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::atoi(seconds->c_str());
}

bool SaysRangesRefused(const std::string& engineText) {
  return engineText == "服务器不支持分段下载, 改为单连接下载";
}

bool SaysSizeUnknown(const std::string& engineText) {
  return engineText == "服务器未给出文件大小, 改为单连接下载";
}

}  // namespace zorvane::cli
