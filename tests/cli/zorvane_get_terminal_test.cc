// zorvane-get on a terminal: run on a pseudo-terminal whose window size the
// test sets and changes, its progress line must fit the window it is drawn
// on, follow a resize, and end with the time taken and the average speed.
// Without a terminal, plain lines on stderr and nothing on stdout.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/http_test_server.h"
#include "support/test_files.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = 30s;
// About three seconds at the server's pace: a dozen redraws.
constexpr size_t kFileSize = 192 * 1024;
constexpr size_t kPace = 64 * 1024;

// zorvane-get with all three standard streams on a pseudo-terminal.
class TerminalChild {
 public:
  TerminalChild(const std::vector<std::string>& args, const std::string& workDir, int columns) {
    std::vector<std::string> store = {ZORVANE_GET_PATH};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (chdir(workDir.c_str()) != 0) _exit(126);
      // The machine's proxies stay out of a loopback download.
      for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(name);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~TerminalChild() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  bool started() const { return pid_ > 0 && master_ >= 0; }

  // Reads what the child wrote until `done` holds or the bound passes.
  bool ReadUntil(const std::function<bool(const std::string&)>& done, Clock::duration bound) {
    const Clock::time_point end = Clock::now() + bound;
    while (!done(output_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return done(output_);  // the child is gone and its terminal closed
      output_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  void Resize(int columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
  }

  std::optional<int> Wait() {
    ReadUntil([](const std::string&) { return false; }, kBound);
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
  std::optional<int> status_;
};

size_t Count(const std::string& text, const std::string& what, size_t from = 0) {
  size_t n = 0;
  for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The rows the terminal shows between carriage returns and line feeds, with
// the erase-line sequence taken out.
std::vector<std::string> Rows(std::string text) {
  for (size_t at; (at = text.find("\033[K")) != std::string::npos;) text.erase(at, 3);
  std::vector<std::string> rows;
  std::string row;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!row.empty()) rows.push_back(row);
      row.clear();
    } else {
      row.push_back(c);
    }
  }
  if (!row.empty()) rows.push_back(row);
  return rows;
}

struct WidthCase {
  const char* name;
  int columns;        // at the start
  int resizedTo;      // after two redraws
  bool barAtStart;    // whether the first width leaves room for the bar
  bool barAfter;
};

TEST(ZorvaneGetTerminalTest, ProgressFitsTheWindowAndFollowsResizes) {
  const WidthCase cases[] = {
      {"wide to narrow", 100, 40, true, false},
      {"narrow to wide", 40, 120, false, true},
      {"very narrow", 20, 12, false, false},
  };
  const std::string data = RandomBytes(kFileSize, 31);
  HttpTestServer server([&](const Request& request, int) {
    Response r = ServeFile(request, data);
    r.bytesPerSecond = kPace;
    return r;
  });
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TerminalChild child({"-n", "1", server.Url("/files/data.bin")}, dir.path(), c.columns);
    ASSERT_TRUE(child.started());
    const std::string redraw = "\r\033[K";
    ASSERT_TRUE(child.ReadUntil([&](const std::string& o) { return Count(o, redraw) >= 2; }, kBound))
        << child.output();
    const size_t before = child.output().size();
    child.Resize(c.resizedTo);
    // The line being drawn when the window changed may have the old width;
    // the two after it have the new one.
    ASSERT_TRUE(child.ReadUntil([&](const std::string& o) { return Count(o, redraw, before) >= 3; },
                                kBound))
        << child.output();
    const size_t resized = child.output().find(redraw, child.output().find(redraw, before) + 1);
    const std::optional<int> status = child.Wait();
    ASSERT_EQ(status, 0) << child.output();
    const std::string& out = child.output();
    const size_t end = out.find("saved ");
    ASSERT_NE(end, std::string::npos) << out;

    const std::vector<std::string> first = Rows(out.substr(0, before));
    const std::vector<std::string> second = Rows(out.substr(resized, end - resized));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    bool barFirst = false;
    for (const std::string& row : first) {
      EXPECT_LT(row.size(), static_cast<size_t>(c.columns)) << row;
      barFirst = barFirst || row.front() == '[';
    }
    bool barSecond = false;
    for (const std::string& row : second) {
      EXPECT_LT(row.size(), static_cast<size_t>(c.resizedTo)) << row;
      barSecond = barSecond || row.front() == '[';
    }
    EXPECT_EQ(barFirst, c.barAtStart);
    EXPECT_EQ(barSecond, c.barAfter);
    // Redraws start no new lines: the progress ends with one line feed, before "saved".
    EXPECT_EQ(Count(out.substr(0, end), "\n"), 1u) << out;
    EXPECT_NE(out.find("/s on average", end), std::string::npos) << out;
  }
}

// Not a terminal: one whole line a second on stderr, nothing to redraw, and
// stdout left to results.
TEST(ZorvaneGetTerminalTest, PlainLinesWithoutATerminal) {
  const std::string data = RandomBytes(kFileSize, 32);
  HttpTestServer server([&](const Request& request, int) {
    Response r = ServeFile(request, data);
    r.bytesPerSecond = kPace;
    return r;
  });
  TempDir dir;
  ChildProcess child(ZORVANE_GET_PATH, {"-n", "1", server.Url("/files/data.bin")}, dir.path());
  const std::optional<int> status = child.WaitForExit(kBound);
  ASSERT_EQ(status, 0);
  const ChildOutput output = child.Output();
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err.find('\r'), std::string::npos) << output.err;
  EXPECT_EQ(output.err.find('\033'), std::string::npos) << output.err;
  EXPECT_GE(Count(output.err, "%  "), 1u) << output.err;
  EXPECT_NE(output.err.find("saved "), std::string::npos) << output.err;
  EXPECT_NE(output.err.find("/s on average"), std::string::npos) << output.err;
}

}  // namespace
}  // namespace zorvane::testing
