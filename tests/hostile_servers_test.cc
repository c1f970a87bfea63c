// Downloads from servers as they are met today, each one hostile to the
// engine's first HTTP in its own way: every case ends with the exit the user
// must see (complete or not) and the exact bytes of the saved file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/download.h"
#include "engine/task_param.h"
#include "support/engine_test.h"
#include "support/http_test_server.h"
#include "support/task_recorder.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using testing::HttpTestServer;
using testing::Request;
using testing::Response;
using testing::ServeFile;
using testing::TaskRecorder;
using testing::TempDir;

constexpr const char* kFileChanged = "服务器上的文件已改变, 放弃下载";
constexpr const char* kRangesRefused = "服务器不支持分段下载, 改为单连接下载";

// Per case: what a request gets; `call` counts the case's requests of the
// same kind (with a Range line or without) so far, from 0.
using Answer = std::function<Response(const Request&, int call, const std::string& data)>;

struct HostileCase {
  const char* name;
  int size;              // bytes of the file on the server
  int threads;
  std::string path;      // request path of the address (with query, fragment)
  Answer answer;
  bool complete;         // the task reports a complete file
  std::string savedAs;   // name in the download folder; empty: nothing checked
  std::string logLine;   // a line the task must log; empty: none
  std::function<void(const std::vector<Request>&)> checkRequests = nullptr;
  // Whether the saved file is right for the served bytes; absent: equal.
  std::function<bool(const std::string& saved, const std::string& data)> savedRight = nullptr;
  std::function<void(TaskParam&)> setUp = nullptr;  // settings beyond the table's
};

// The server's Basic credentials: user "user", password "secret".
constexpr const char* kUserSecret = "Basic dXNlcjpzZWNyZXQ=";

void WithCredentials(TaskParam& param, const char* password) {
  param.httpUser = "user";
  param.httpPassword = password;
}

// 401 asking for `challenge` unless the request carries the right credentials.
Response Guarded(const Request& r, const std::string& data, const std::string& challenge) {
  if (r.Header("Authorization") == kUserSecret) return ServeFile(r, data);
  Response refused = Response::Text(401, "Unauthorized", "");
  refused.AddHeader("WWW-Authenticate", challenge);
  return refused;
}

void NoCredentialsSent(const std::vector<Request>& requests) {
  for (const Request& r : requests) EXPECT_FALSE(r.Header("Authorization")) << r.raw;
}

// A failed download: what the probe's answer brought is there, at its place,
// and nothing of any later answer; the rest of the file is still zeros.
bool FirstAnswerOnly(const std::string& saved, const std::string& data) {
  if (saved.size() != data.size()) return false;
  size_t same = 0;
  while (same < saved.size() && saved[same] == data[same]) ++same;
  return same < saved.size() && saved.find_first_not_of('\0', same) == std::string::npos;
}

Response WithHeader(Response r, std::string name, std::string value) {
  r.AddHeader(std::move(name), std::move(value));
  return r;
}

// The probe's answer, slow enough that the block answers come first.
Response Slow(Response r) {
  r.bytesPerSecond = 600000;
  return r;
}

// 206 for `first` onward as a server would send it, with a Content-Range of
// its own choosing.
Response Partial(const std::string& data, size_t first, const std::string& contentRange) {
  Response r;
  r.status = 206;
  r.reason = "Partial Content";
  r.body = data.substr(first);
  r.AddHeader("Content-Length", std::to_string(r.body.size()));
  r.AddHeader("Content-Range", contentRange);
  return r;
}

const std::vector<HostileCase>& Cases() {
  static const std::vector<HostileCase> cases = {
      // 1. Content-Range checked: a shifted answer is not written, the block is asked again.
      {"ShiftedRangeIsRetried", 100000, 4, "/f.bin",
       [](const Request& r, int call, const std::string& data) {
         if (!r.rangeStart) return Slow(ServeFile(r, data));
         if (call == 0) {
           const size_t shifted = *r.rangeStart + 100;
           return Partial(data, shifted,
                          "bytes " + std::to_string(shifted) + "-99999/100000");
         }
         return ServeFile(r, data);
       },
       true, "f.bin", "不符"},
      {"ChangedTotalFails", 100000, 4, "/f.bin",
       [](const Request& r, int, const std::string& data) {
         if (!r.rangeStart) return Slow(ServeFile(r, data));
         return Partial(data, *r.rangeStart,
                        "bytes " + std::to_string(*r.rangeStart) + "-99999/100001");
       },
       false, "f.bin", kFileChanged, nullptr, FirstAnswerOnly},
      // 2. Validators: another ETag is another file; nothing of it is written.
      {"ChangedETagFails", 100000, 4, "/f.bin",
       [](const Request& r, int, const std::string& data) {
         if (!r.rangeStart) return Slow(WithHeader(ServeFile(r, data), "ETag", "\"v1\""));
         return WithHeader(ServeFile(r, testing::RandomBytes(data.size(), 2)), "ETag", "\"v2\"");
       },
       false, "f.bin", kFileChanged, nullptr, FirstAnswerOnly},
      {"SameLastModifiedIsFine", 100000, 4, "/f.bin",
       [](const Request& r, int, const std::string& data) {
         return WithHeader(ServeFile(r, data), "last-modified", "Sun, 06 Nov 1994 08:49:37 GMT");
       },
       true, "f.bin", ""},
      // 3. Range ignored: one connection to the end, the others end quietly.
      {"RangeIgnoredOneConnection", 300000, 5, "/f.bin",
       [](const Request& r, int, const std::string& data) {
         Response whole = ServeFile(r, data, false);
         return r.rangeStart ? whole : Slow(whole);
       },
       true, "f.bin", kRangesRefused},
      {"NoRangesOnOffer", 300000, 5, "/f.bin",
       [](const Request& r, int, const std::string& data) {
         return WithHeader(ServeFile(r, data, false), "Accept-Ranges", "none");
       },
       true, "f.bin", "",
       [](const std::vector<Request>& requests) { EXPECT_EQ(requests.size(), 1u); }},
      // 4. Field names in any case, no blank after the colon, 303/307/308, big heads.
      {"LowerCaseNamesNoBlank", 50000, 1, "/f.bin",
       [](const Request&, int, const std::string& data) {
         return Response::Raw("HTTP/1.1 200 OK\r\ncontent-length:" + std::to_string(data.size()) +
                                  "\r\n\r\n",
                              data);
       },
       true, "f.bin", ""},
      {"Redirect303", 30000, 2, "/old.bin",
       [](const Request& r, int, const std::string& data) {
         if (r.target == "/old.bin") return testing::Redirect(303, "/f.bin");
         return ServeFile(r, data);
       },
       true, "f.bin", ""},
      {"Redirect307LowerCaseLocation", 30000, 2, "/old.bin",
       [](const Request& r, int, const std::string& data) {
         if (r.target == "/old.bin") {
           return Response::Raw("HTTP/1.1 307 Temporary Redirect\r\nlocation:/f.bin\r\n"
                                "content-length: 0\r\n\r\n");
         }
         return ServeFile(r, data);
       },
       true, "f.bin", ""},
      {"Redirect308", 30000, 2, "/old.bin",
       [](const Request& r, int, const std::string& data) {
         if (r.target == "/old.bin") return testing::Redirect(308, "/f.bin");
         return ServeFile(r, data);
       },
       true, "f.bin", ""},
      {"HeadOf40KiB", 30000, 3, "/f.bin",
       [](const Request& r, int, const std::string& data) {
         return WithHeader(ServeFile(r, data), "X-Cdn-Trace", std::string(40000, 't'));
       },
       true, "f.bin", ""},
      {"HeadOver64KiBFails", 30000, 1, "/f.bin",
       [](const Request& r, int, const std::string& data) {
         return WithHeader(ServeFile(r, data), "X-Cdn-Trace", std::string(70000, 't'));
       },
       false, "", "HTTP返回头部信息过长"},
      // 5. Bodies without a length: chunked, or up to the close; one worker.
      {"Chunked", 70000, 5, "/f.bin",
       [](const Request&, int, const std::string& data) {
         std::string body;
         for (size_t at = 0; at < data.size(); at += 3000) {
           const std::string chunk = data.substr(at, 3000);
           char size[16];
           std::snprintf(size, sizeof size, "%zx", chunk.size());
           body += std::string(size) + (at == 0 ? ";ext=1" : "") + "\r\n" + chunk + "\r\n";
         }
         body += "0\r\nX-Trailer: t\r\n\r\n";
         return Response::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", body);
       },
       true, "f.bin", "",
       [](const std::vector<Request>& requests) { EXPECT_EQ(requests.size(), 1u); }},
      {"ChunkedCutBeforeTheLastChunk", 70000, 1, "/f.bin",
       [](const Request&, int, const std::string& data) {
         Response r = Response::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                    "4000\r\n" + data.substr(0, 0x4000) + "\r\n");
         r.closeWhenDone = true;
         return r;
       },
       false, "", ""},
      {"CloseDelimited", 70000, 5, "/f.bin",
       [](const Request&, int, const std::string& data) {
         Response r = Response::Raw("HTTP/1.0 200 OK\r\nContent-Type: x/y\r\n\r\n", data);
         r.closeWhenDone = true;
         return r;
       },
       true, "f.bin", ""},
      // 6. An empty file is a complete download.
      {"ZeroLength", 0, 5, "/empty.bin",
       [](const Request& r, int, const std::string& data) { return ServeFile(r, data); },
       true, "empty.bin", ""},
      {"NoContent204", 0, 5, "/empty.bin",
       [](const Request&, int, const std::string&) {
         return Response::Raw("HTTP/1.1 204 No Content\r\n\r\n");
       },
       true, "empty.bin", ""},
      // 7. 503 and 429 are temporary: the server's wait, or the usual one.
      {"Unavailable503RetryAfter", 30000, 1, "/f.bin",
       [](const Request& r, int call, const std::string& data) {
         if (call == 0) {
           return Response::Raw("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\n"
                                "Content-Length: 0\r\n\r\n");
         }
         return ServeFile(r, data);
       },
       true, "f.bin", "等待1秒后重试"},
      {"TooMany429", 100000, 4, "/f.bin",
       [](const Request& r, int call, const std::string& data) {
         if (!r.rangeStart) return Slow(ServeFile(r, data));
         if (call <= 2) return Response::Text(429, "Too Many Requests", "");
         return ServeFile(r, data);
       },
       true, "f.bin", "返回号[429]"},
      // 8. Addresses: the fragment stays home, the query names nothing, escape
      // sequences never reach a name, long targets go whole, names fit 255 bytes.
      {"FragmentAndQuery", 30000, 2, "/dl/get.bin?id=5/2#part",
       [](const Request& r, int, const std::string& data) { return ServeFile(r, data); },
       true, "get.bin", "",
       [](const std::vector<Request>& requests) {
         for (const Request& r : requests) EXPECT_EQ(r.target, "/dl/get.bin?id=5/2");
       }},
      {"EscapeSequenceInName", 30000, 1, "/x%1B%5D0%3Bowned%07y.bin",
       [](const Request& r, int, const std::string& data) { return ServeFile(r, data); },
       true, "xy.bin", ""},
      {"LongTargetSentWhole", 30000, 2, "/" + std::string(5000, 'n') + ".bin?sig=" + std::string(2000, 's'),
       [](const Request& r, int, const std::string& data) {
         if (r.target.size() != 1 + 5000 + 4 + 5 + 2000) return Response::Text(404, "Cut", "");
         return ServeFile(r, data);
       },
       true, std::string(251, 'n') + ".bin", ""},
      {"EncodedDispositionName", 30000, 2, "/d",
       [](const Request& r, int, const std::string& data) {
         return WithHeader(ServeFile(r, data), "Content-Disposition",
                           "attachment; filename=\"plain.bin\"; filename*=UTF-8''%E4%B8%AD.bin");
       },
       true, "\xE4\xB8\xAD.bin", ""},
      // 10. Basic credentials: only after a 401 that asks for Basic, then with
      // every request of that host; a refused password ends the task.
      {"BasicAfter401", 100000, 4, "/f.bin",
       [](const Request& r, int, const std::string& data) {
         return Guarded(r, data, "Basic realm=\"files\"");
       },
       true, "f.bin", "Authorization: ******",
       [](const std::vector<Request>& requests) {
         ASSERT_GE(requests.size(), 2u);
         EXPECT_FALSE(requests[0].Header("Authorization")) << "sent before it was asked for";
         for (size_t i = 1; i < requests.size(); ++i) {
           EXPECT_EQ(requests[i].Header("Authorization"), kUserSecret) << requests[i].raw;
         }
       },
       nullptr, [](TaskParam& p) { WithCredentials(p, "secret"); }},
      {"BasicRefused", 30000, 2, "/f.bin",
       [](const Request& r, int, const std::string& data) { return Guarded(r, data, "Basic"); },
       false, "", "服务器拒绝了用户名或密码",
       [](const std::vector<Request>& requests) { EXPECT_EQ(requests.size(), 2u); }, nullptr,
       [](TaskParam& p) { WithCredentials(p, "wrong"); }},
      {"OnlyDigestOffered", 30000, 2, "/f.bin",
       [](const Request& r, int, const std::string& data) {
         return Guarded(r, data, "Digest realm=\"x, Basic y\", nonce=\"1\"");
       },
       false, "", "返回号[401]", NoCredentialsSent, nullptr,
       [](TaskParam& p) { WithCredentials(p, "secret"); }},
      // A redirect to another host (the same server under another name) takes
      // no credentials along.
      {"BasicNotForAnotherHost", 30000, 2, "/go",
       [](const Request& r, int, const std::string& data) {
         if (r.target == "/go") {
           const std::string host = r.Header("Host").value_or("");
           Response moved = Response::Text(302, "Found", "");
           moved.AddHeader("Location", "http://localhost" + host.substr(host.rfind(':')) + "/f.bin");
           return moved;
         }
         return Guarded(r, data, "Basic realm=\"files\"");
       },
       false, "", "返回号[401]", NoCredentialsSent, nullptr,
       [](TaskParam& p) { WithCredentials(p, "secret"); }},
  };
  return cases;
}

class HostileServersTest : public testing::EngineTest<::testing::TestWithParam<HostileCase>> {
 protected:
  TempDir dir_;
  TaskRecorder rec_;
  Download download_;
};

TEST_P(HostileServersTest, EndsAsTheUserMustSeeIt) {
  const HostileCase& c = GetParam();
  const std::string data = testing::RandomBytes(static_cast<size_t>(c.size), 14);
  std::atomic<int> calls{0};
  std::atomic<int> rangedCalls{0};
  HttpTestServer server([&](const Request& r, int) {
    return c.answer(r, r.rangeStart ? rangedCalls++ : calls++, data);
  });
  TaskParam param = rec_.Param(server.Url(c.path), dir_.path() + "/", c.threads);
  param.modernHttp = true;
  if (c.setUp) c.setUp(param);
  ASSERT_TRUE(AddTask(download_, param));
  ASSERT_TRUE(rec_.WaitEnded()) << rec_.LogText();

  EXPECT_EQ(rec_.Ended().p3, c.complete ? 1 : 0) << rec_.LogText();
  if (!c.savedAs.empty()) {
    ASSERT_TRUE(std::filesystem::exists(dir_.File(c.savedAs))) << rec_.LogText();
    const std::string saved = testing::ReadFile(dir_.File(c.savedAs));
    EXPECT_TRUE(c.savedRight ? c.savedRight(saved, data) : saved == data) << rec_.LogText();
  }
  if (!c.logLine.empty()) {
    EXPECT_NE(rec_.LogText().find(c.logLine), std::string::npos) << rec_.LogText();
  }
  if (c.checkRequests) c.checkRequests(server.ParsedRequests());
  EXPECT_EQ(rec_.LogText().find("dXNlcjpzZWNyZXQ"), std::string::npos) << "credentials logged";
}

INSTANTIATE_TEST_SUITE_P(Table, HostileServersTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane
