// Fault soak: many downloads of one file through a server that, with a fixed
// seed, cuts connections at random offsets, resets them, stalls, answers 503
// or refuses. Every complete file must equal the source; every incomplete one
// may hold only source bytes or zeros; descriptors and threads return to their
// count before each task.
//   zorvane_soak [--downloads N] [--size MiB] [--workers N] [--seed S]
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "download/download.h"
#include "engine/task_param.h"
#include "support/http_test_server.h"
#include "support/task_recorder.h"
#include "support/test_files.h"

using namespace zorvane;
using namespace std::chrono_literals;

namespace {

int CountEntries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

struct Counts {
  int fds, threads;
  bool operator==(const Counts& o) const { return fds == o.fds && threads == o.threads; }
};

Counts Now() { return {CountEntries("/proc/self/fd"), CountEntries("/proc/self/task")}; }

// The server's connection threads end a moment after the client closes;
// wait for the counts to settle back, with a bound.
bool SettlesTo(const Counts& base) {
  for (int i = 0; i < 300; ++i) {
    if (Now() == base) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int downloads = 20, sizeMiB = 32, workers = 5;
  unsigned seed = 20261212;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--downloads")) downloads = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--size")) sizeMiB = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--workers")) workers = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--seed")) seed = static_cast<unsigned>(std::atoll(argv[i + 1]));
  }
  ApplyLibraryDefaults();
  Settings().retryWait = 50;

  const std::string source = testing::RandomBytes(static_cast<size_t>(sizeMiB) << 20, seed);
  const std::string sourceHash = testing::Sha256Hex(source);
  std::mutex rngLock;
  std::mt19937 rng(seed);
  std::atomic<int> faults{0};
  auto roll = [&](int below) {
    std::lock_guard<std::mutex> hold(rngLock);
    return static_cast<int>(rng() % static_cast<unsigned>(below));
  };

  testing::HttpTestServer server([&](const testing::Request& r, int) {
    testing::Response response = testing::ServeFile(r, source);
    size_t rest = response.body.size();
    int dice = roll(100);
    size_t at = rest > 1 ? static_cast<size_t>(roll(static_cast<int>(std::min<size_t>(rest, 1u << 30)))) : 0;
    if (dice < 12) {
      response.closeAfter = at;
    } else if (dice < 22) {
      response.resetAfter = at;
    } else if (dice < 27) {
      response.stallAfter = at;
    } else if (dice < 31 && r.rangeStart) {
      response = testing::Response::Text(503, "Service Unavailable", "busy");
    } else {
      return response;
    }
    ++faults;
    return response;
  });
  server.RefuseConnections([&](int) {
    if (roll(100) >= 4) return false;
    ++faults;
    return true;
  });

  int complete = 0, intact = 0, leaks = 0, hung = 0;
  for (int n = 0; n < downloads; ++n) {
    testing::TempDir dir;
    Counts base = Now();
    {
      testing::TaskRecorder rec;
      Download download;
      TaskParam p = rec.Param(server.Url("/soak.bin"), dir.File("soak.bin"), workers);
      p.replyTimeout = 400;
      p.logCallback = nullptr;
      if (!AddTask(download, p) || !rec.WaitEnded(300s)) {
        ++hung;
        std::printf("download %d: did not end\n", n);
        continue;
      }
      bool done = rec.Ended().p3 == 1;
      complete += done;
      std::string file;
      try {
        file = testing::ReadFile(dir.File("soak.bin"));
      } catch (const std::exception&) {
      }
      bool ok;
      if (done) {
        ok = testing::Sha256Hex(file) == sourceHash;
      } else {
        // An incomplete file holds only what arrived, at its place, and zeros.
        ok = file.empty() || file.size() == source.size();
        for (size_t i = 0; ok && i < file.size(); ++i) ok = file[i] == 0 || file[i] == source[i];
      }
      intact += ok;
      if (!ok) std::printf("download %d: file differs from the source\n", n);
    }
    if (!SettlesTo(base)) {
      ++leaks;
      Counts now = Now();
      std::printf("download %d: descriptors %d -> %d, threads %d -> %d\n", n, base.fds, now.fds,
                  base.threads, now.threads);
    }
  }
  server.Stop();
  std::printf("| downloads | faults injected | complete | files intact | leaks | hung |\n");
  std::printf("|---|---|---|---|---|---|\n");
  std::printf("| %d | %d | %d | %d | %d | %d |\n", downloads, faults.load(), complete, intact, leaks,
              hung);
  return intact == downloads && leaks == 0 && hung == 0 ? 0 : 1;
}
