// zorvane-get facing hostile input: servers whose words carry terminal
// controls (a reason phrase, an FTP welcome) that must reach the terminal
// only as visible text, an address that would smuggle an FTP command, and a
// list whose out= would lead outside the -o folder, and a link planted at
// the output name.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "cli/console.h"
#include "support/ftp_test_server.h"
#include "support/http_test_server.h"
#include "support/test_files.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Upper limit on each child run; a run still going at this point comes back with an empty status,
// so the has_value assertions fail instead of the suite hanging.
constexpr auto kBound = 30s;

// One finished run: the exit status and everything the child wrote to stdout and stderr.
struct Finished {
  std::optional<int> status;  // none: still running after the bound
  ChildOutput output;
};

// Starts the built binary in dir with the given arguments and waits at most kBound. The output is
// read only after that wait, once the child has exited or the bound has passed.
Finished RunZorvaneGet(const std::vector<std::string>& args, const std::string& dir) {
  ChildProcess child(ZORVANE_GET_PATH, args, dir, "", {"ZORVANE_FTP_PASSWORD"});
  Finished run;
  run.status = child.WaitForExit(kBound);
  run.output = child.Output();
  return run;
}

// No byte that a terminal takes as a control, other than the line break.
void ExpectNoTerminalControls(const std::string& text) {
  // Walks every byte and checks three kinds of control: C0 and DEL, C1 written as UTF-8, and
  // U+202E.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // Flags bytes 0x00 to 0x1F other than '\n', and 0x7F. ASSERT stops at the first one, so the
    // message names a single offset and shows the whole text.
    ASSERT_FALSE((b < 0x20 && b != '\n') || b == 0x7F) << "byte " << int(b) << " at " << i
                                                        << " in:\n" << text;
    // A C1 control in UTF-8 is 0xC2 followed by 0x80 to 0x9F. Checking i + 1 < size first keeps a
    // final 0xC2 from reading past the end.
    ASSERT_FALSE(b == 0xC2 && i + 1 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9F)
        << "C1 control at " << i << " in:\n" << text;
    // compare clamps the count to what is left, so within the last two bytes it compares unequal
    // instead of throwing.
    ASSERT_FALSE(text.compare(i, 3, "\xE2\x80\xAE") == 0) << "U+202E at " << i;
  }
}

TEST(VisibleTextTest, ControlsBecomeVisibleText) {
  const struct {
    std::string raw;
    std::string shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"two\nlines", "two\nlines"},
      {"\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {"a\rb\tc\x7f", "a\\x0db\\x09c\\x7f"},
      {std::string("nul\0!", 5), "nul\\x00!"},
      {"c1 \xC2\x9B" "2J", "c1 \\u009b2J"},
      {"stray \x9b" "2J \x85", "stray \\x9b2J \\x85"},
      {"name\xE2\x80\xAEgnp.exe", "name\\u202egnp.exe"},
      {"\xE2\x81\xA6x\xE2\x81\xA9", "\\u2066x\\u2069"},
      {"\xE4\xB8\xAD\xE6\x96\x87 \xC2\xA0 \xF0\x9F\x98\x80", "\xE4\xB8\xAD\xE6\x96\x87 \xC2\xA0 \xF0\x9F\x98\x80"},
      {"latin1 \xE9t\xE9", "latin1 \xE9t\xE9"},
  };
  // The shown form is streamed after a failure so the message names the case, and it holds only
  // visible text.
  for (const auto& c : cases) {
    EXPECT_EQ(cli::VisibleText(c.raw), c.shown) << c.shown;
  }
}

TEST(HostileTextTest, ServerWordsReachTheTerminalOnlyAsVisibleText) {
  // One reply phrase holds an escape sequence, a UTF-8 C1 control and U+202E, so every escaping
  // path appears at once. The literal is split before "31m" because \x9B would otherwise take the
  // hex digits 3 and 1 into the escape.
  const std::string hostile = "\x1b]0;pwned\x07\x1b[2J\xC2\x9B" "31m\xE2\x80\xAE";
  // Every request, whatever its path, is answered 403 with the hostile text right after Forbidden.
  HttpTestServer server([&](const Request&, int) {
    return Response::Text(403, "Forbidden" + hostile, "no");
  });
  TempDir dir;
  // The same reply is checked without and with -v; -v is put in front of the other arguments.
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "-v" : "plain");
    // --tries 1 keeps each run to a single request, so it ends on the first 403. The trailing
    // slash makes -o name the folder.
    std::vector<std::string> args = {"--tries", "1", "-o", dir.path() + "/", server.Url("/f.bin")};
    if (verbose) args.insert(args.begin(), "-v");
    Finished run = RunZorvaneGet(args, dir.path());
    ASSERT_TRUE(run.status.has_value());
    // A refusal by the server ends with status 1, whereas refused input in the other cases here
    // ends with 2.
    EXPECT_EQ(*run.status, 1) << run.output.err;
    ExpectNoTerminalControls(run.output.err);
    ExpectNoTerminalControls(run.output.out);
    EXPECT_NE(run.output.err.find("Forbidden\\x1b]0;pwned\\x07\\x1b[2J\\u009b31m\\u202e"),
              std::string::npos)
        << run.output.err;
  }
}

TEST(HostileTextTest, FtpRepliesInTheLogAreVisibleText) {
  FtpTestServer server;
  // The welcome ends in CRLF, as a reply line does, and only the part before it is searched for
  // below.
  server.SetWelcome("220 hello\x1b]0;pwned\x07\x1b[2J\r\n");
  server.AddFile("pub/a.bin", RandomBytes(5000, 4));
  TempDir dir;
  // -v puts the FTP replies into the log on stderr, which is where the welcome must show up
  // escaped.
  Finished run = RunZorvaneGet({"-v", "-o", dir.path() + "/", server.Url("/pub/a.bin")}, dir.path());
  ASSERT_TRUE(run.status.has_value());
  // The hostile welcome does not stop the transfer: the file still arrives and the run ends with
  // 0.
  EXPECT_EQ(*run.status, 0) << run.output.err;
  ExpectNoTerminalControls(run.output.err);
  EXPECT_NE(run.output.err.find("220 hello\\x1b]0;pwned\\x07\\x1b[2J"), std::string::npos)
      << run.output.err;
}

TEST(HostileTextTest, FtpCommandInTheAddressIsRefusedBeforeAnyConnection) {
  FtpTestServer server;
  server.AddFile("pub/a.bin", "payload");
  server.AddFile("important.txt", "keep me");
  TempDir dir;
  // %0d%0a percent-decodes to CR LF, which on the control connection would end the request line
  // and start a DELE of another file.
  Finished run = RunZorvaneGet(
      {"-o", dir.path() + "/", server.Url("/pub/a.bin%0d%0aDELE%20important.txt")}, dir.path());
  ASSERT_TRUE(run.status.has_value());
  // Status 2, "line break" in the message, and zero accepted connections together show that the
  // address is refused while it is checked, before anything is sent.
  EXPECT_EQ(*run.status, 2) << run.output.err;
  EXPECT_NE(run.output.err.find("line break"), std::string::npos) << run.output.err;
  EXPECT_EQ(server.ConnectionsAccepted(), 0);
}

TEST(HostileTextTest, LinkAtTheOutputNameIsRefusedWithItsReason) {
  const std::string data = RandomBytes(100000, 5);
  HttpTestServer server([&](const Request& r, int) { return ServeFile(r, data); });
  TempDir dir;
  TempDir victims;
  const std::string victim = victims.File("victim");
  WriteFile(victim, "mine");
  const std::string out = dir.File("x.bin");
  // The output name is a symbolic link to a file in a separate directory, so a write through it
  // would land outside dir.
  fs::create_symlink(victim, out);
  Finished run = RunZorvaneGet({"-o", out, server.Url("/x.bin")}, dir.path());
  ASSERT_TRUE(run.status.has_value());
  EXPECT_EQ(*run.status, 1) << run.output.err;
  EXPECT_NE(run.output.err.find("refused to write to " + out +
                                ": it is a symbolic link or a special file"),
            std::string::npos)
      << run.output.err;
  // The target keeps its text and the link stays a link: it was neither followed nor replaced.
  EXPECT_EQ(ReadFile(victim), "mine");
  EXPECT_TRUE(fs::is_symlink(out));
}

TEST(HostileTextTest, ListNamesStayInsideTheOutputFolder) {
  TempDir top;
  const std::string folder = top.File("a/b");
  fs::create_directories(folder);
  // Every out= value here is refused, the plain subpath sub/x.bin as well as the two that climb
  // out of the folder.
  for (const char* out : {"../../escaped.bin", "..", "sub/x.bin"}) {
    SCOPED_TRACE(out);
    // The list is written anew for each value: one address, then an out= line for it.
    WriteFile(top.File("list.txt"), std::string("http://127.0.0.1:9/x.bin\n out=") + out + "\n");
    Finished run = RunZorvaneGet({"-i", top.File("list.txt"), "-o", folder + "/"}, top.path());
    ASSERT_TRUE(run.status.has_value());
    // Status 2 and a message quoting the out= value exactly as it was given.
    EXPECT_EQ(*run.status, 2) << run.output.err;
    EXPECT_NE(run.output.err.find(std::string("out=") + out + " is refused"), std::string::npos)
        << run.output.err;
  }
  // After all three runs nothing has appeared above the folder, and the folder itself is still
  // empty.
  EXPECT_FALSE(fs::exists(top.File("escaped.bin")));
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace zorvane::testing
