// zorvane-get's command line as people type it: --help within 80 columns and
// in words (no parser notation), the same options in --help, the man page and
// the bash completion, and the mistakes of users of other download programs
// answered with what to type instead. One case per row.
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "support/test_files.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 30s;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ChildOutput RunProgram(const std::vector<std::string>& args, int* status) {
  TempDir dir;
  ChildProcess child(ZORVANE_GET_PATH, args, dir.path());
  const std::optional<int> exit = child.WaitForExit(kBound);
  *status = exit.value_or(-1);
  return child.Output();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The options named in the first column of --help.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> names;
  const std::regex name(R"((?:^ {2}|, )(--?[A-Za-z0-9][A-Za-z0-9-]*))");
  for (const std::string& line : Lines(help)) {
    if (!line.starts_with("  -")) continue;
    const std::string column = line.substr(0, line.find("  ", 2));
    for (auto it = std::sregex_iterator(column.begin(), column.end(), name);
         it != std::sregex_iterator(); ++it) {
      names.insert((*it)[1]);
    }
  }
  return names;
}

// The options the man page's OPTIONS section describes: the names on the
// line after each .TP or .TQ.
std::set<std::string> ManOptions(const std::string& page) {
  std::set<std::string> names;
  const size_t start = page.find("\n.SH OPTIONS\n");
  const size_t end = page.find("\n.SH ", start + 1);
  const std::regex name(R"((?:^|\s)(--?[A-Za-z0-9][A-Za-z0-9-]*))");
  bool tagLine = false;
  for (std::string line : Lines(page.substr(start, end - start))) {
    if (line == ".TP" || line == ".TQ") {
      tagLine = true;
      continue;
    }
    if (!tagLine) continue;
    tagLine = false;
    for (size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), name);
         it != std::sregex_iterator(); ++it) {
      names.insert((*it)[1]);
    }
  }
  return names;
}

// The words the completion offers for a word that starts with "-".
std::set<std::string> CompletionOptions(const std::string& script) {
  const size_t block = script.find("if [[ \"$cur\" == -* ]]");
  const size_t start = script.find("compgen -W \"", block) + 12;
  const size_t end = script.find('"', start);
  std::set<std::string> names;
  std::istringstream words(script.substr(start, end - start));
  for (std::string word; words >> word;) names.insert(word);
  return names;
}

// The names only one of the two sets holds, marked with the side they are on.
std::string Apart(const std::set<std::string>& help, const std::set<std::string>& other) {
  std::string out;
  for (const std::string& name : help) {
    if (!other.count(name)) out += " help-only:" + name;
  }
  for (const std::string& name : other) {
    if (!help.count(name)) out += " other-only:" + name;
  }
  return out;
}

TEST(ZorvaneGetUsageTest, HelpFitsEightyColumnsInWords) {
  int status = -1;
  const ChildOutput output = RunProgram({"--help"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output.err, "");
  ASSERT_NE(output.out.find("Usage: zorvane-get"), std::string::npos) << output.out;
  for (const std::string& line : Lines(output.out)) {
    EXPECT_LE(line.size(), 80u) << line;
    // The parser's own notation: types, ranges, defaults, exclusions.
    for (const char* clutter : {":INT", ":UINT", ":FLOAT", "in [", "=5", "Excludes", "Needs",
                                ":{", "TEXT:"}) {
      EXPECT_EQ(line.find(clutter), std::string::npos) << line;
    }
  }
  // Defaults are said in words, in brackets after the description.
  EXPECT_NE(output.out.find("Connections used at once [5]"), std::string::npos) << output.out;
  // Every line of the options' table is an option or its indented text,
  // up to the blank line that ends it.
  bool inOptions = false;
  for (const std::string& line : Lines(output.out)) {
    if (line == "Options:") {
      inOptions = true;
    } else if (line.empty()) {
      inOptions = false;
    } else if (inOptions) {
      EXPECT_TRUE(line.starts_with("  ")) << "not indented: " << line;
    }
  }
}

TEST(ZorvaneGetUsageTest, HelpManPageAndCompletionNameTheSameOptions) {
  int status = -1;
  const std::set<std::string> help = HelpOptions(RunProgram({"--help"}, &status).out);
  const std::set<std::string> man = ManOptions(ReadText(ZORVANE_SOURCE_DIR "/cli/zorvane-get.1"));
  const std::set<std::string> completion =
      CompletionOptions(ReadText(ZORVANE_SOURCE_DIR "/cli/zorvane-get.bash-completion"));
  ASSERT_GT(help.size(), 20u);
  for (const char* must : {"--proxy", "--no-proxy", "--referer", "--user-agent", "-h", "--help",
                           "--version", "-o", "--output"}) {
    EXPECT_EQ(help.count(must), 1u) << must;
  }
  EXPECT_EQ(Apart(help, man), "") << "--help and the man page differ";
  EXPECT_EQ(Apart(help, completion), "") << "--help and the bash completion differ";
}

struct HabitCase {
  const char* name;
  std::vector<std::string> args;
  std::string stderrHas;
  std::string stderrLacks;  // empty: not checked
};

void PrintTo(const HabitCase& c, std::ostream* os) { *os << c.name; }

class ZorvaneGetHabitTest : public ::testing::TestWithParam<HabitCase> {};

// Nothing is contacted: a usage error ends the run before any connection, so
// the addresses name a port where nothing is asked.
TEST_P(ZorvaneGetHabitTest, NamesTheMistakeAndWhatToTypeInstead) {
  const HabitCase& c = GetParam();
  int status = -1;
  const ChildOutput output = RunProgram(c.args, &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(output.out, "");
  EXPECT_NE(output.err.find(c.stderrHas), std::string::npos) << output.err;
  EXPECT_NE(output.err.find("(see --help)"), std::string::npos) << output.err;
  EXPECT_EQ(output.err.find('\n'), output.err.size() - 1) << "expected one line: " << output.err;
  if (!c.stderrLacks.empty()) {
    EXPECT_EQ(output.err.find(c.stderrLacks), std::string::npos) << output.err;
  }
}

const std::string kUrl = "http://127.0.0.1:9/file.bin";

INSTANTIATE_TEST_SUITE_P(
    Cases, ZorvaneGetHabitTest,
    ::testing::Values(
        HabitCase{"OutputDocumentToStdout", {"-O", "-", kUrl}, "unknown option '-O': use -o PATH"},
        HabitCase{"OutputDocumentLong", {"--output-document=f.bin", kUrl},
                  "unknown option '--output-document': use -o PATH"},
        HabitCase{"InsecureShort", {"-k", kUrl}, "unknown option '-k': use --insecure"},
        HabitCase{"NoCheckCertificate", {"--no-check-certificate", kUrl}, "use --insecure"},
        HabitCase{"DirectoryPrefix", {"-P", "downloads", kUrl}, "unknown option '-P': use -o DIR/"},
        HabitCase{"ContinueAt", {"-C", "-", kUrl}, "unknown option '-C': use -c to continue"},
        HabitCase{"ProxyOrConnections", {"-x", "16", kUrl}, "--proxy HOST:PORT for a proxy, -n N"},
        HabitCase{"Location", {"-L", kUrl}, "redirects are followed without asking"},
        HabitCase{"UnknownWithoutHint", {"--frobnicate", kUrl}, "unknown option '--frobnicate'"},
        HabitCase{"SecondAddressWithoutItsLogin",
                  {"ftp://me@127.0.0.1:9/a", "ftp://me:pw2@127.0.0.1:9/b"},
                  "ftp://127.0.0.1:9/b: a password in the address is refused", "pw2"},
        HabitCase{"AddressAsOutput", {"-o", kUrl},
                  "-o takes a path, and 'http://127.0.0.1:9/file.bin' is an address"}),
    [](const ::testing::TestParamInfo<HabitCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvane::testing
