// Entry point of the test programs: quiets SIGPIPE so a test server that writes
// to a closed connection sees EPIPE instead of ending the process.
#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
