// The desktop program's Windows parts: the connectivity probe against a
// Winsock peer on loopback, and moves that never replace a file.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/connectivity.h"
#include "app/file_ops.h"
#include "net/socket.h"

namespace zorvane::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The int from CreateSocket is widened through unsigned int, so a value is not sign-extended into
// a different SOCKET handle.
SOCKET Native(int s) { return static_cast<SOCKET>(static_cast<unsigned int>(s)); }

// A loopback socket that answers one request with `answer` (nothing when empty).
class OneAnswer {
 public:
  // sin_port stays zero from the empty initialiser, so the system picks a free loopback port,
  // which LocalPort reads back.
  explicit OneAnswer(std::string answer) : answer_(std::move(answer)) {
    listener_ = CreateSocket();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Native(listener_), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(Native(listener_), 1);
    port_ = LocalPort(listener_);
    // The thread reads until the blank line that ends the request head, records the request, and
    // sends the answer if there is one.
    thread_ = std::thread([this] {
      SOCKET peer = ::accept(Native(listener_), nullptr, nullptr);
      // accept fails once the destructor closes the listener, so the thread also ends when no
      // prober ever connected.
      if (peer == INVALID_SOCKET) return;
      std::string request;
      char buffer[512];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = ::recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      request_ = request;
      if (!answer_.empty()) ::send(peer, answer_.data(), static_cast<int>(answer_.size()), 0);
      // Holds the connection until the prober lets go.
      while (::recv(peer, buffer, sizeof buffer, 0) > 0) {
      }
      ::closesocket(peer);
    });
  }
  // Closing the listener makes a blocked accept fail, which lets join return.
  ~OneAnswer() {
    ::shutdown(Native(listener_), SD_BOTH);
    CloseSocket(listener_);
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // What the prober sent; read once the probe is over.
  const std::string& request() const { return request_; }

 private:
  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

// Any HTTP answer head counts as reachable, even a 404. Silence within the timeout does not, nor
// does a refused port or a non-HTTP address.
TEST(Win32ConnectivityTest, AnAnswerHeadCountsAndSilenceDoesNot) {
  {
    OneAnswer server("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(ProbePage(server.Url("/probe"), 4s));
  }
  {
    OneAnswer silent("");
    EXPECT_FALSE(ProbePage(silent.Url("/"), 300ms));
  }
  EXPECT_FALSE(ProbePage("http://127.0.0.1:1/", 2s));
  EXPECT_FALSE(ProbePage("ftp://127.0.0.1/", 1s));
}

TEST(Win32ConnectivityTest, TheEnvironmentsProbePageIsAsked) {
  OneAnswer server("HTTP/1.0 200 OK\r\n\r\n");
  const std::string url = server.Url("/here");
  // IsConnected probes the page named by ZORVANE_PROBE_URL. Setting the variable to an empty value
  // afterwards removes it from the environment under _putenv_s.
  ASSERT_EQ(::_putenv_s("ZORVANE_PROBE_URL", url.c_str()), 0);
  EXPECT_TRUE(IsConnected());
  ::_putenv_s("ZORVANE_PROBE_URL", "");
}

TEST(Win32FileOpsTest, MovesNeverReplaceAndNamesAreUtf8) {
  const fs::path folder = fs::temp_directory_path() / "zorvane-file-ops";
  fs::remove_all(folder);
  fs::create_directories(folder);
  // The names are built as UTF-8 and handed to SystemFileOps as plain std::string bytes, which
  // checks that it reads them as UTF-8.
  const std::u8string from8 = (folder / fs::path(u8"下载.part")).u8string();
  const std::u8string to8 = (folder / fs::path(u8"视频.mp4")).u8string();
  const std::string from(from8.begin(), from8.end());
  const std::string to(to8.begin(), to8.end());
  std::ofstream(folder / fs::path(u8"下载.part")) << "new";
  std::ofstream(folder / fs::path(u8"视频.mp4")) << "old";

  // An unnamed subclass stubs the two methods that open windows. Moves, existence checks and
  // removal come from SystemFileOps itself.
  struct : SystemFileOps {
    void OpenFolder(const std::string&) override {}
    void OpenFile(const std::string&) override {}
  } files;
  EXPECT_TRUE(files.Exists(from));
  // The target exists, so the move is refused and the source stays where it was.
  EXPECT_FALSE(files.MoveNoReplace(from, to));
  EXPECT_TRUE(files.Exists(from));
  ASSERT_TRUE(files.Remove(to));
  EXPECT_FALSE(files.Exists(to));
  EXPECT_TRUE(files.MoveNoReplace(from, to));
  EXPECT_FALSE(files.Exists(from));
  std::string text;
  std::ifstream(folder / fs::path(u8"视频.mp4")) >> text;
  EXPECT_EQ(text, "new");
  // Removing a file that is already gone reports false.
  EXPECT_FALSE(files.Remove(from));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zorvane::app
