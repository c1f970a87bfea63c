// zorvane-get as scripts use it, run as a child process against the scripted
// HTTP server: input lists, checksums, JSON results read back, and the bytes
// of the requests with the user's own headers. One case per row.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "support/http_test_server.h"
#include "support/test_files.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

// The child gets this long to exit; past it WaitForExit yields no status and the case stops at the
// "did not end" assertion.
constexpr auto kBound = 30s;
// "two" is built 777 bytes longer than this, so a file saved from the wrong source differs in both
// size and digest.
constexpr size_t kFileSize = 256 * 1024;

// One JSON line that stdout must hold.
struct JsonResult {
  // Filled in the same way as the arguments before it is compared with the line's "address" field.
  std::string address;  // placeholder, such as "{one}"
  std::string status;
  std::string file;      // name in the folder; empty: the path is null
  std::string errorHas;  // empty: the error is null
};

// One row of the table; each field left at its default checks nothing or expects success. For
// example, an empty stderrHas or stdoutHas always passes because std::string::find("") returns 0.
struct ScriptCase {
  std::string name;
  std::vector<std::string> args;  // placeholders are filled in
  std::string list;               // written to {dir}/list.txt
  std::string input;              // stdin
  // Expected exit code of the whole run; in the rows, 1 means a download failed, 2 means the run
  // was refused before any download, and 3 means a checksum did not match.
  int status = 0;
  // Each file in the folder is compared by SHA-256 with the bytes of "one"; any value other than
  // "one" means "two".
  std::vector<std::pair<std::string, std::string>> saved;  // file, "one" or "two": its data
  std::string stderrHas;
  std::string stdoutHas;
  // With no value, stdout's lines go unchecked; an empty vector demands that stdout has no lines
  // at all, because the line count must equal 0.
  std::optional<std::vector<JsonResult>> json;  // every line of stdout, in order
  // Every request's head, byte for byte, with "{range}" where a block
  // request's Range line stands; empty: not checked.
  std::string head;
  // False demands that the server accepted no connection and that stderr is exactly one line
  // ending in a line feed.
  bool contacted = true;
};

// Makes gtest print only the case's name, not its whole contents, when it reports a parameter.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

// Text substitution used for every placeholder in the table. Keys are applied in the order they
// were set, and each key is replaced across the whole text before the next key is tried, so a
// value inserted earlier can still be filled by a later key.
class Placeholders {
 public:
  // Keys are appended, not looked up, so with a duplicate key the first value wins: by the time
  // the later pair is tried, no occurrence of the key is left.
  void Set(std::string key, std::string value) { values_.emplace_back(std::move(key), std::move(value)); }
  std::string Fill(std::string text) const {
    for (const auto& [key, value] : values_) {
      // The search resumes after the inserted value, so a value that contains its own key is not
      // expanded again. For example, key "{a}" with value "x{a}" gives one replacement instead of
      // looping forever.
      for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += value.size()) {
        text.replace(at, key.size(), value);
      }
    }
    return text;
  }

 private:
  // A vector rather than a map, so the replacement order is the order of Set.
  std::vector<std::pair<std::string, std::string>> values_;
};

// The head of a direct request for /files/one.bin as zorvane-get sends it:
// a Referer line only when one is given.
std::string Head(const std::string& userAgent, const std::string& ownHeaders,
                 const std::string& referer = "") {
  // "{port}" is filled from the server's port; "{range}" is left for the per-request fill in the
  // test, which puts a block request's Range line, or nothing, between User-Agent and the user's
  // own headers.
  return "GET /files/one.bin HTTP/1.1\r\n"
         "Host: 127.0.0.1:{port}\r\n"
         "Accept: */*\r\n" +
         (referer.empty() ? std::string() : "Referer: " + referer + "\r\n") +
         "User-Agent: " + userAgent + "\r\n"
         "{range}" + ownHeaders +
         "Pragma: no-cache\r\n"
         "Cache-Control: no-cache\r\n"
         "Connection: close\r\n"
         "\r\n";
}

// zorvane-get names itself and its version.
const std::string kOwnAgent = std::string("zorvane-get/") + ZORVANE_VERSION;

class ZorvaneGetScriptingTest : public ::testing::TestWithParam<ScriptCase> {};

// Runs one row: it starts a two-file server, fills the placeholders, runs zorvane-get in a
// temporary folder, and then checks the exit code, both streams, the saved files, the JSON lines
// and the raw request heads.
TEST_P(ZorvaneGetScriptingTest, Runs) {
  const ScriptCase& c = GetParam();
  const std::string one = RandomBytes(kFileSize, 11);
  const std::string two = RandomBytes(kFileSize + 777, 12);
  // Only the two file paths are served; every other target, including the one behind "{missing}",
  // gets a 404, which the rows expect to find in the JSON error.
  HttpTestServer server([&](const Request& request, int) {
    if (request.target == "/files/one.bin") return ServeFile(request, one);
    if (request.target == "/files/two.bin") return ServeFile(request, two);
    return Response::Text(404, "Not Found", "no such file");
  });
  // The child's working folder, so "-i list.txt" and names saved without -o are resolved inside
  // it.
  TempDir dir;

  Placeholders fill;
  fill.Set("{one}", server.Url("/files/one.bin"));
  fill.Set("{two}", server.Url("/files/two.bin"));
  fill.Set("{missing}", server.Url("/files/missing.bin"));
  fill.Set("{dir}", dir.path());
  fill.Set("{port}", std::to_string(server.port()));
  // Right digests are of "one"; wrong ones are those of "two".
  for (const auto& [name, openssl] : {std::pair{"sha-256", "sha256"}, {"sha-1", "sha1"}, {"md5", "md5"}}) {
    fill.Set(std::string("{") + name + "}", DigestHex(openssl, one));
    fill.Set(std::string("{wrong-") + name + "}", DigestHex(openssl, two));
  }
  // A list is written only when the row has one, so "-i list.txt" without one finds no file.
  if (!c.list.empty()) WriteFile(dir.File("list.txt"), fill.Fill(c.list));

  std::vector<std::string> args;
  // Each argument is filled on its own, so a placeholder never joins or splits arguments.
  for (const std::string& a : c.args) args.push_back(fill.Fill(a));
  ChildProcess child(ZORVANE_GET_PATH, args, dir.path(), fill.Fill(c.input),
                     {"ZORVANE_FTP_PASSWORD"});
  const std::optional<int> status = child.WaitForExit(kBound);
  ASSERT_TRUE(status.has_value()) << "zorvane-get did not end";
  const ChildOutput output = child.Output();
  // Attaches both streams to every failure that follows in this case.
  SCOPED_TRACE("stdout: " + output.out + "\nstderr: " + output.err);

  EXPECT_EQ(*status, c.status);
  EXPECT_NE(output.err.find(fill.Fill(c.stderrHas)), std::string::npos);
  EXPECT_NE(output.out.find(fill.Fill(c.stdoutHas)), std::string::npos);
  for (const auto& [file, source] : c.saved) {
    // The trailing "<< file" names the file in a failure, since several files can be checked in
    // one row.
    EXPECT_EQ(Sha256OfFile(dir.File(file)), Sha256Hex(source == "one" ? one : two)) << file;
  }
  if (!c.contacted) {
    EXPECT_EQ(server.ConnectionsAccepted(), 0);
    // The first line feed must be the last character, so stderr holds exactly one line, for
    // example "x: unsupported scheme\n".
    EXPECT_EQ(output.err.find('\n'), output.err.size() - 1) << "expected one line";
  }

  if (c.json) {
    std::istringstream lines(output.out);
    std::string line;
    size_t n = 0;
    for (; std::getline(lines, line); ++n) {
      // Asserted so that an extra line stops the case before the vector is indexed past its end.
      ASSERT_LT(n, c.json->size()) << "more lines than downloads: " << line;
      const JsonResult& want = (*c.json)[n];
      nlohmann::json got;
      // Each stdout line must be a complete JSON document by itself.
      ASSERT_NO_THROW(got = nlohmann::json::parse(line)) << line;
      EXPECT_EQ(got.at("address"), fill.Fill(want.address));
      EXPECT_EQ(got.at("status"), want.status);
      // Each result carries its own exit code: "complete" maps to 0, "checksum-mismatch" to 3, and
      // anything else, such as "failed", to 1.
      const int wantExit = want.status == "complete"            ? 0
                           : want.status == "checksum-mismatch" ? 3
                                                                : 1;
      EXPECT_EQ(got.at("exit_status"), wantExit);
      // Read for every line, including those with a null path, so the speed check below also
      // covers failed downloads.
      const int64_t size = got.at("size").get<int64_t>();
      if (want.file.empty()) {
        EXPECT_TRUE(got.at("path").is_null()) << line;
      } else {
        // As the program named it: relative to its folder when -o was.
        const std::filesystem::path path = got.at("path").get<std::string>();
        // The reported path may be relative to the folder or absolute. Joining with an absolute
        // path yields that path, and lexically_normal collapses the "//" that "-o {dir}/" can
        // produce, so "{dir}//first.bin" matches "{dir}/first.bin".
        EXPECT_EQ((std::filesystem::path(dir.path()) / path).lexically_normal(),
                  std::filesystem::path(dir.File(want.file)));
        // The reported size must equal what actually landed on disk.
        EXPECT_EQ(size, static_cast<int64_t>(std::filesystem::file_size(dir.File(want.file))));
      }
      const double seconds = got.at("seconds").get<double>();
      const double speed = got.at("average_speed").get<double>();
      EXPECT_GE(seconds, 0);
      // Kept below the 30-second bound that the child runs under.
      EXPECT_LT(seconds, 30);
      // Both are written to the thousandth.
      EXPECT_NEAR(speed * seconds, static_cast<double>(size), speed * 0.0005 + seconds * 0.0005 + 1);
      if (want.errorHas.empty()) {
        EXPECT_TRUE(got.at("error").is_null()) << line;
      } else {
        EXPECT_NE(got.at("error").get<std::string>().find(fill.Fill(want.errorHas)),
                  std::string::npos)
            << line;
      }
    }
    // Catches stdout having fewer lines than expected; with an empty vector it requires stdout to
    // have no lines.
    EXPECT_EQ(n, c.json->size());
  }

  if (!c.head.empty()) {
    // Every request is checked, including each block request when -n asks for several.
    const std::vector<Request> requests = server.ParsedRequests();
    ASSERT_FALSE(requests.empty());
    for (const Request& request : requests) {
      // Block requests are closed ranges unless --fixed-blocks; the test is about the rest.
      const std::string range =
          request.rangeStart
              ? "Range: bytes=" + std::to_string(*request.rangeStart) + "-" +
                    (request.rangeEnd ? std::to_string(*request.rangeEnd) : "") + "\r\n"
              : "";
      // A fresh fill per request, because each block request has its own Range. fill has no
      // "{range}" key, so it leaves that placeholder for this step.
      Placeholders withRange;
      withRange.Set("{range}", range);
      EXPECT_EQ(request.raw, withRange.Fill(fill.Fill(c.head)));
    }
  }
}

// The exact bytes expected for the user's headers. OwnAgentAndHeaders passes "X-One:1" and "X-Two:
// two  words \t", so one space must follow each colon, trailing whitespace must be dropped, and
// the inner double space must be kept.
const std::string kOwnHeaders = "X-One: 1\r\nX-Two: two  words\r\n";

// Each row's name becomes the test's name, so names must be unique and valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZorvaneGetScriptingTest,
    ::testing::Values(
        // Input lists.
        ScriptCase{.name = "ListOfThreeOneFailing",
                   .args = {"--json", "-i", "list.txt", "-o", "{dir}/"},
                   .list = "# tonight's files\n"
                           "{one}\n"
                           "  out=first.bin\n"
                           "\n"
                           "{missing}\n"
                           "\t# no such file\n"
                           "{two}\n"
                           "\tout=second.bin\n",
                   .status = 1,
                   .saved = {{"first.bin", "one"}, {"second.bin", "two"}},
                   .stderrHas = "3 downloads: 2 complete, 1 not",
                   .json = {{{"{one}", "complete", "first.bin", ""},
                             {"{missing}", "failed", "", "404"},
                             {"{two}", "complete", "second.bin", ""}}}},
        ScriptCase{.name = "ListFromStdinWithChecksums",
                   .args = {"-q", "-i", "-", "-o", "{dir}"},
                   .input = "{one}\n out=a.bin\n checksum=md5={md5}\n{one}\r\n checksum=SHA-1={sha-1}\r\n",
                   .saved = {{"a.bin", "one"}, {"one.bin", "one"}}},
        ScriptCase{.name = "ListStatusIsTheFirstFailures",
                   .args = {"--json", "-i", "list.txt"},
                   .list = "{one}\n  checksum=sha-256={wrong-sha-256}\n{missing}\n{two}\n",
                   .status = 3,
                   .saved = {{"one.bin", "one"}, {"two.bin", "two"}},
                   .stderrHas = "2 not",
                   .json = {{{"{one}", "checksum-mismatch", "one.bin", "the file is kept"},
                             {"{missing}", "failed", "", "404"},
                             {"{two}", "complete", "two.bin", ""}}}},
        // Messages go to stderr; stdout holds results only, none without --json.
        ScriptCase{.name = "ListSummaryOnStderr",
                   .args = {"-i", "list.txt"},
                   .list = "{one}\n",
                   .saved = {{"one.bin", "one"}},
                   .stderrHas = "1 download: 1 complete, 0 not",
                   .json = std::vector<JsonResult>{}},
        // Several addresses on the command line: a list of their own.
        ScriptCase{.name = "SeveralAddressesOneFailing",
                   .args = {"--json", "-o", "{dir}/", "{one}", "{missing}", "{two}"},
                   .status = 1,
                   .saved = {{"one.bin", "one"}, {"two.bin", "two"}},
                   .stderrHas = "3 downloads: 2 complete, 1 not\n  {missing}: download failed",
                   .json = {{{"{one}", "complete", "one.bin", ""},
                             {"{missing}", "failed", "", "404"},
                             {"{two}", "complete", "two.bin", ""}}}},
        ScriptCase{.name = "SeveralAddressesAllComplete",
                   .args = {"{two}", "--", "{one}"},
                   .saved = {{"one.bin", "one"}, {"two.bin", "two"}},
                   .stderrHas = "{two}\n",
                   .json = std::vector<JsonResult>{}},
        ScriptCase{.name = "SeveralAddressesIntoOneFile",
                   .args = {"-o", "{dir}/one.bin", "{one}", "{two}"},
                   .status = 2,
                   .stderrHas = "with several addresses, -o names a folder",
                   .contacted = false},
        ScriptCase{.name = "SeveralAddressesOneChecksum",
                   .args = {"--checksum", "md5={md5}", "{one}", "{two}"},
                   .status = 2,
                   .stderrHas = "--checksum goes with one address",
                   .contacted = false},
        ScriptCase{.name = "SeveralAddressesOneBad",
                   .args = {"{one}", "gopher://127.0.0.1/x"},
                   .status = 2,
                   .stderrHas = "gopher://127.0.0.1/x: unsupported scheme",
                   .contacted = false},
        // Checksums, right and wrong, per algorithm.
        ScriptCase{.name = "Sha256Right",
                   .args = {"--json", "--checksum", "sha-256={sha-256}", "{one}"},
                   .saved = {{"one.bin", "one"}},
                   .stderrHas = "sha-256 checksum verified",
                   .json = {{{"{one}", "complete", "one.bin", ""}}}},
        ScriptCase{.name = "Sha1Right",
                   .args = {"--json", "--checksum", "sha-1={sha-1}", "{one}"},
                   .saved = {{"one.bin", "one"}},
                   .json = {{{"{one}", "complete", "one.bin", ""}}}},
        ScriptCase{.name = "Md5Right",
                   .args = {"--checksum", "MD5={md5}", "{one}"},
                   .saved = {{"one.bin", "one"}},
                   .stderrHas = "md5 checksum verified",
                   .json = std::vector<JsonResult>{}},
        ScriptCase{.name = "Sha256Wrong",
                   .args = {"--json", "--checksum", "sha-256={wrong-sha-256}", "{one}"},
                   .status = 3,
                   .saved = {{"one.bin", "one"}},
                   .stderrHas = "sha-256 checksum mismatch",
                   .json = {{{"{one}", "checksum-mismatch", "one.bin", "{wrong-sha-256}"}}}},
        ScriptCase{.name = "Sha1Wrong",
                   .args = {"--checksum", "sha-1={wrong-sha-1}", "{one}"},
                   .status = 3,
                   .saved = {{"one.bin", "one"}},
                   .stderrHas = "the file is kept"},
        ScriptCase{.name = "Md5Wrong",
                   .args = {"-q", "--checksum", "md5={wrong-md5}", "-o", "{dir}/kept.bin", "{one}"},
                   .status = 3,
                   .saved = {{"kept.bin", "one"}},
                   .stderrHas = "md5 checksum mismatch: {dir}/kept.bin has {md5}, expected {wrong-md5}"},
        // Request bytes.
        ScriptCase{.name = "OwnIdentityWithoutOptions",
                   .args = {"-n", "3", "{one}"},
                   .saved = {{"one.bin", "one"}},
                   .head = Head(kOwnAgent, "")},
        ScriptCase{.name = "RefererWhenAsked",
                   .args = {"-n", "2", "--referer", "http://pages.test/list", "{one}"},
                   .saved = {{"one.bin", "one"}},
                   .head = Head(kOwnAgent, "", "http://pages.test/list")},
        ScriptCase{.name = "OwnAgentAndHeaders",
                   .args = {"-n", "3", "--user-agent", "Tester/2.0 (x)", "-H", "X-One:1", "--header",
                            "X-Two:  two  words \t", "{one}"},
                   .saved = {{"one.bin", "one"}},
                   .head = Head("Tester/2.0 (x)", kOwnHeaders)},
        ScriptCase{.name = "OwnHeadersWithOwnAgent",
                   .args = {"-n", "1", "-H", "X-One: 1", "-H", "X-Two: two  words", "{one}"},
                   .saved = {{"one.bin", "one"}},
                   .head = Head(kOwnAgent, kOwnHeaders)},
        // Refused before any connection.
        ScriptCase{.name = "HostRefused",
                   .args = {"-H", "Host: elsewhere", "{one}"},
                   .status = 2,
                   .stderrHas = "Host is refused",
                   .contacted = false},
        ScriptCase{.name = "RangeRefused",
                   .args = {"-H", "range: bytes=0-", "{one}"},
                   .status = 2,
                   .stderrHas = "range is refused",
                   .contacted = false},
        ScriptCase{.name = "LineBreakInHeaderRefused",
                   .args = {"-H", "X-A: 1\r\nHost: elsewhere", "{one}"},
                   .status = 2,
                   .stderrHas = "'X-A: 1\\r\\nHost: elsewhere': line breaks are refused",
                   .contacted = false},
        ScriptCase{.name = "LineBreakInAgentRefused",
                   .args = {"--user-agent", "a\nX-B: 2", "{one}"},
                   .status = 2,
                   .stderrHas = "line breaks are refused",
                   .contacted = false},
        ScriptCase{.name = "ChecksumOfUnknownAlgorithm",
                   .args = {"--checksum", "crc32=00000000", "{one}"},
                   .status = 2,
                   .stderrHas = "unknown algorithm",
                   .contacted = false},
        ScriptCase{.name = "ChecksumWithList",
                   .args = {"--checksum", "md5={md5}", "-i", "list.txt"},
                   .list = "{one}\n",
                   .status = 2,
                   .stderrHas = "checksum= under each address",
                   .contacted = false},
        ScriptCase{.name = "ListIntoOneFile",
                   .args = {"-i", "list.txt", "-o", "{dir}/one.bin"},
                   .list = "{one}\n",
                   .status = 2,
                   .stderrHas = "-o names a folder",
                   .contacted = false},
        ScriptCase{.name = "ListWithBadAddress",
                   .args = {"-i", "list.txt"},
                   .list = "{one}\n\ngopher://127.0.0.1/x\n",
                   .status = 2,
                   .stderrHas = "list.txt: line 3: unsupported scheme",
                   .contacted = false},
        ScriptCase{.name = "ListWithBadChecksum",
                   .args = {"-i", "list.txt"},
                   .list = "{one}\n  checksum=sha-1={md5}\n",
                   .status = 2,
                   .stderrHas = "list.txt: line 1: checksum=: a sha-1 digest is 40 hex digits",
                   .contacted = false},
        ScriptCase{.name = "MissingList",
                   .args = {"-i", "{dir}/none.txt"},
                   .status = 2,
                   .stderrHas = "cannot open",
                   .contacted = false},
        ScriptCase{.name = "AddressAndList",
                   .args = {"-i", "list.txt", "{one}"},
                   .list = "{one}\n",
                   .status = 2,
                   .stderrHas = "not both",
                   .contacted = false},
        ScriptCase{.name = "AskWithListOnStdin",
                   .args = {"--on-exists", "ask", "-i", "-"},
                   .input = "{one}\n",
                   .status = 2,
                   .stderrHas = "standard input",
                   .contacted = false}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvane::testing
