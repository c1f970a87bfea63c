// Status codes of the socket layer and their texts; the same on every platform.
#include "net/socket.h"

namespace zorvane {

namespace {

struct WinsockText {
  int number;
  const char* text;
};

// The Windows Sockets errors the engine tells apart. 10056 has no text.
constexpr WinsockText kWinsockErrors[] = {
    {10004, "一个封锁操作被对 WSACancelBlockingCall 的调用中断。"},
    {10014, "系统检测到在一个调用中尝试使用指针参数时的无效指针地址。"},
    {10022, "过程调用无效。"},
    {10035, "无法立即完成一个非阻挡性套接字操作。"},
    {10036, "目前正在执行一个阻挡性操作。"},
    {10038, "在一个非套接字上尝试了一个操作。"},
    {10040, "用户用于接收数据报的缓冲器比数据报小。"},
    {10045, "参考的对象类型不支持尝试的操作。"},
    {10050, "套接字操作遇到了一个已死的网络。"},
    {10052, "当该操作在进行中，由于保持活动的操作检测到一个故障，该连接中断。"},
    {10053, "您的主机中的软件放弃了一个已建立的连接。"},
    {10054, "远程主机强迫关闭了一个现有的连接。"},
    {10056, nullptr},
    {10057,
     "由于套接字没有连接并且(当使用一个 sendto 调用发送数据报套接字时)没有提供地址，发送或接收数据的请求没有被接受"},
    {10058, "由于以前的关闭调用，套接字在那个方向已经关闭，发送或接收数据的请求没有被接受。"},
    {10060, "由于连接方在一段时间后没有正确答复或连接的主机没有反应，连接尝试失败。"},
    {10093, "应用程序没有调用 WSAStartup，或者 WSAStartup 失败。"},
};

}  // namespace

// Linear search of the 17 entries: 10054 gives -10054, while 0 or any number absent from the table
// gives kOther (-1).
int MapWinsockError(int wsaError) {
  for (const WinsockText& e : kWinsockErrors) {
    if (e.number == wsaError) return -wsaError;
  }
  return AsResult(SocketStatus::kOther);
}

const char* SocketErrorText(SocketStatus status) {
  for (const WinsockText& e : kWinsockErrors) {
    // Compares by the negated number, so kOther (-1) and the other fixed statuses never match and
    // get null. 10056 matches but yields null too.
    if (StatusOf(-e.number) == status) return e.text;
  }
  return nullptr;
}

const char* StatusText(SocketStatus status) {
  // kOk, kConnectTimeout and kStopped have no case here and fall through to the table lookup
  // below.
  switch (status) {
    case SocketStatus::kOther: return "未知错误";
    case SocketStatus::kPosition: return "位置错误";
    case SocketStatus::kSocketState: return "设置或获得SOCK状态出错";
    case SocketStatus::kNullBuffer: return "空指针错误";
    case SocketStatus::kWait: return "等待接收或发送数据错误";
    case SocketStatus::kWaitTimeout: return "等待接收或发送数据超时";
    case SocketStatus::kSend: return "发送数据错误";
    case SocketStatus::kReceive:
    // kBadData shares kReceive's text.
    case SocketStatus::kBadData: return "接收数据错误";
    case SocketStatus::kNotReady: return "FD_ISSET 找不到需要的SOCK";
    case SocketStatus::kReceiveTimeout: return "接收数据超时";
    case SocketStatus::kMmsRead: return "读MMS数据错误";
    case SocketStatus::kPeerClosed: return "有错误发生";
    case SocketStatus::kTls: return "TLS连接错误";
    default: break;
  }
  // Negated Windows Sockets numbers get their table text. Anything else, or 10056 with its null
  // text, gets the same generic text as kOther.
  const char* text = SocketErrorText(status);
  return text != nullptr ? text : "未知错误";
}

}  // namespace zorvane
