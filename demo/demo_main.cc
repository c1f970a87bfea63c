// zorvane-demo-server: serves the probe page and a sample clip on loopback so
// that a whole download can be tried without the internet.
//   zorvane-demo-server --clip FILE [--port N] [--rate BYTES_PER_SECOND]
// Prints "probe-url URL" and "share-link URL", then serves until SIGINT/SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "demo/demo_server.h"

namespace {

int Usage() {
  std::cerr << "usage: zorvane-demo-server --clip FILE [--port N] [--rate BYTES_PER_SECOND]\n";
  return 2;
}

bool ReadCount(const char* text, long max, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return *text && !*end && value >= 0 && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
  std::string clip;
  long port = 0;
  long rate = 6 * 1024;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (option == "--clip") {
      clip = value;
    } else if (option == "--port") {
      if (!ReadCount(value, 65535, port)) return Usage();
    } else if (option == "--rate") {
      if (!ReadCount(value, 1L << 30, rate)) return Usage();
    } else {
      return Usage();
    }
  }
  if (clip.empty()) return Usage();

  std::ifstream in(clip, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) body.clear();
  if (body.empty()) {
    std::cerr << "zorvane-demo-server: cannot read the sample clip " << clip << "\n";
    return 1;
  }

  // Block the stop signals before any thread starts, so that sigwait gets them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  zorvane::demo::DemoServer server;
  server.AddFile(zorvane::demo::kDemoClipPath, std::move(body));
  server.SetRate(static_cast<int>(rate));
  if (!server.Start(static_cast<std::uint16_t>(port))) {
    std::cerr << "zorvane-demo-server: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << "probe-url " << server.Url("/") << "\n"
            << "share-link " << server.Url(zorvane::demo::kDemoShareLinkPath) << std::endl;

  int received = 0;
  sigwait(&stopSignals, &received);
  server.Stop();
  return 0;
}
