// Schannel sessions against loopback peers that are no TLS servers: what the
// client says first (a ClientHello, with the server's name only when it is a
// name), and how a handshake ends when the peer stays silent, closes, refuses
// with an alert or the worker is stopped. Also the trust anchors file.
// Downloads over https from nginx are in scripts/windows-test.sh.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "net/socket.h"
#include "net/tls.h"

namespace zorvane {
namespace {

SOCKET Native(int s) { return static_cast<SOCKET>(static_cast<unsigned int>(s)); }

// A listening loopback socket on a free port.
class Listener {
 public:
  Listener() {
    s_ = CreateSocket();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Native(s_), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(Native(s_), 4);
    port_ = static_cast<std::uint16_t>(LocalPort(s_));
  }
  ~Listener() { CloseSocket(s_); }
  std::uint16_t port() const { return port_; }
  int Accept() {
    SOCKET peer = ::accept(Native(s_), nullptr, nullptr);
    return peer == INVALID_SOCKET ? -1 : static_cast<int>(peer);
  }

 private:
  int s_ = -1;
  std::uint16_t port_ = 0;
};

const std::atomic<int> kNeverStopped{0};

// The first TLS record the client sends (header and body), read within 5 s.
std::string ReadFirstRecord(int peer) {
  std::string got;
  char buffer[4096];
  for (int i = 0; i < 500; ++i) {
    if (got.size() >= 5) {
      size_t length = (static_cast<unsigned char>(got[3]) << 8) | static_cast<unsigned char>(got[4]);
      if (got.size() >= 5 + length) return got.substr(0, 5 + length);
    }
    if (socket_platform::WaitReadable(peer, kSliceMs) <= 0) continue;
    int r = ::recv(Native(peer), buffer, sizeof buffer, 0);
    if (r <= 0) break;
    got.append(buffer, static_cast<size_t>(r));
  }
  return got;
}

std::shared_ptr<TlsContext> Context(const TlsSettings& settings = {}) {
  std::string error;
  std::shared_ptr<TlsContext> context = CreateTlsContext(settings, &error);
  EXPECT_TRUE(context) << error;
  return context;
}

// A connected client socket and the listener's end of it.
struct Pair {
  Listener listener;
  int client = -1;
  int peer = -1;
  Pair() {
    client = CreateSocket();
    EXPECT_EQ(ConnectWithTimeout(client, "127.0.0.1", listener.port(), 2000, kNeverStopped, 1),
              SocketStatus::kOk);
    peer = listener.Accept();
    EXPECT_GE(peer, 0);
  }
  ~Pair() {
    CloseSocket(peer);
    CloseSocket(client);
  }
};

TEST(Win32TlsTest, TlsIsAvailable) { EXPECT_TRUE(TlsAvailable()); }

TEST(Win32TlsTest, TheClientHelloNamesAServerNameButNoAddress) {
  struct Case {
    const char* host;
    bool named;
  };
  const Case cases[] = {{"downloads.example.test", true}, {"127.0.0.1", false}, {"::1", false}};
  std::shared_ptr<TlsContext> context = Context();
  for (const Case& c : cases) {
    Pair pair;
    std::string hello;
    std::thread peer([&] {
      hello = ReadFirstRecord(pair.peer);
      ::shutdown(Native(pair.peer), SD_BOTH);
    });
    std::unique_ptr<TlsSession> session = StartTlsSession(context, pair.client, c.host);
    ASSERT_TRUE(session) << c.host;
    HandshakeResult result = session->Handshake(2000, 5000, StopFlag{});
    peer.join();
    EXPECT_EQ(result.outcome, HandshakeOutcome::kFailed) << c.host;
    ASSERT_GE(hello.size(), 6u) << c.host;
    EXPECT_EQ(hello[0], 0x16) << c.host;  // a handshake record
    EXPECT_EQ(hello[5], 0x01) << c.host;  // holding a ClientHello
    EXPECT_EQ(hello.find(c.host) != std::string::npos, c.named) << c.host;
  }
}

TEST(Win32TlsTest, HowAHandshakeEndsWithPeersThatAreNoTlsServers) {
  enum class Peer { kSilent, kCloses, kSendsAlert, kSilentAndStopped };
  struct Case {
    const char* name;
    Peer peer;
    HandshakeOutcome outcome;
    SocketStatus status;
  };
  const Case cases[] = {
      {"silent", Peer::kSilent, HandshakeOutcome::kTimedOut, SocketStatus::kReceiveTimeout},
      {"closes", Peer::kCloses, HandshakeOutcome::kFailed, SocketStatus::kPeerClosed},
      {"sends an alert", Peer::kSendsAlert, HandshakeOutcome::kFailed, SocketStatus::kOk},
      {"stopped", Peer::kSilentAndStopped, HandshakeOutcome::kStopped, SocketStatus::kOk},
  };
  std::shared_ptr<TlsContext> context = Context();
  for (const Case& c : cases) {
    Pair pair;
    std::atomic<bool> done{false};
    std::thread peer([&] {
      ReadFirstRecord(pair.peer);
      if (c.peer == Peer::kCloses) {
        ::shutdown(Native(pair.peer), SD_BOTH);
        return;
      }
      if (c.peer == Peer::kSendsAlert) {
        // A fatal handshake_failure alert, as a server that shares no
        // protocol version or cipher with the client sends.
        static constexpr char kAlert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};
        SendAll(pair.peer, 2000, sizeof kAlert, kAlert);
      }
      while (!done.load()) socket_platform::WaitReadable(pair.peer, kSliceMs);
    });
    std::atomic<int> emptySlices{0};
    StopFlag stop;
    if (c.peer == Peer::kSilentAndStopped) {
      // Raised from the third look on: the handshake ends in the slice after.
      stop.owner = &emptySlices;
      stop.raised = [](const void* owner) {
        auto* n = static_cast<std::atomic<int>*>(const_cast<void*>(owner));
        return ++*n >= 3;
      };
    }
    std::unique_ptr<TlsSession> session = StartTlsSession(context, pair.client, "127.0.0.1");
    ASSERT_TRUE(session) << c.name;
    HandshakeResult result = session->Handshake(2000, 300, stop);
    done = true;
    peer.join();
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.problem, CertificateProblem::kNone) << c.name;
    if (c.peer == Peer::kSendsAlert) {
      EXPECT_FALSE(result.detail.empty()) << c.name;
    }
    if (c.peer == Peer::kSilentAndStopped) {
      EXPECT_EQ(emptySlices.load(), 3) << c.name;
    }
  }
}

TEST(Win32TlsTest, TrustAnchorsComeFromAPemFile) {
  // A self-signed EC certificate, valid for ten years from when it was made.
  static constexpr char kAnchor[] =
      "-----BEGIN CERTIFICATE-----\n"
      "MIIBdzCCAR2gAwIBAgIUFnqd1BQTTSk8YONtFgvMBMcI6TMwCgYIKoZIzj0EAwIw\n"
      "ETEPMA0GA1UEAwwGYW5jaG9yMB4XDTI2MTIxMzE1MzcwMFoXDTM2MTIxMDE1Mzcw\n"
      "MFowETEPMA0GA1UEAwwGYW5jaG9yMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n"
      "qfoI6EgLl+ouSmLTzDqOBnrVIF26DZKeP5TQxlokWX5IvUnGvtFqtSWWV4EO2IJV\n"
      "eVcvDx1duJ8qziUaLnXHcqNTMFEwHQYDVR0OBBYEFMIikOj2BxBbTC63mThC0voq\n"
      "NXXxMB8GA1UdIwQYMBaAFMIikOj2BxBbTC63mThC0voqNXXxMA8GA1UdEwEB/wQF\n"
      "MAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIgQ9QFc0uLsEcojWQBukrUnDuQ/s6laiEM\n"
      "3lKkfMScrXMCIQD4rSgHmi1uwNctL+o4oSg9sHXqwAm3xBJdFSz5ucagGA==\n"
      "-----END CERTIFICATE-----\n";
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("zorvane-tls-" + std::to_string(::GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary) << text;
    return (folder / name).string();
  };
  struct Case {
    const char* name;
    std::string path;
    bool verify;
    bool loads;
    const char* reason;  // the end of the error when it does not load
  };
  const Case cases[] = {
      {"one certificate", write("anchor.pem", kAnchor), true, true, ""},
      {"text around it", write("mixed.pem", std::string("comment\r\n") + kAnchor + "more\n"),
       true, true, ""},
      {"no certificate", write("empty.pem", "nothing here\n"), true, false,
       ": no PEM certificate in it"},
      {"a broken block",
       write("broken.pem", "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n"),
       true, false, ": no PEM certificate in it"},
      {"missing file", (folder / "missing.pem").string(), true, false,
       ": the file cannot be opened"},
      {"missing file, not verifying", (folder / "missing.pem").string(), false, true, ""},
  };
  for (const Case& c : cases) {
    std::string error;
    std::shared_ptr<TlsContext> context =
        CreateTlsContext({.verify = c.verify, .extraAnchorsFile = c.path}, &error);
    EXPECT_EQ(context != nullptr, c.loads) << c.name << ": " << error;
    if (!c.loads) {
      EXPECT_EQ(error, "cannot read trust anchors from " + c.path + c.reason) << c.name;
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zorvane
