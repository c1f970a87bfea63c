// Answers that are odd but met in the wild: each ends either complete with
// exactly the server's bytes, or failed with its log line and no file that
// could pass for complete (no file, or one with its control file beside it).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "download/download.h"
#include "engine/control_file.h"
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

// Per case: what a request gets; `call` counts the requests of the same kind
// (with a Range line or without) so far, from 0.
using Answer = std::function<Response(const Request&, int call, const std::string& data)>;

struct OddCase {
  const char* name;
  int size;             // bytes of the file on the server
  int threads;
  Answer answer;
  bool complete;        // complete with the exact bytes, or failed
  std::string logLine;  // a line the task must log; empty: none
  bool modern = true;   // TaskParam::modernHttp
  // The bytes the saved file must hold; absent: the served data.
  std::function<std::string(const std::string& data)> expected = nullptr;
  std::string path = "/f.bin";     // of the address
  std::string savedAs = "f.bin";   // name in the download folder
  // What the requests must have been, when it matters.
  std::function<void(const std::vector<Request>&)> checkRequests = nullptr;
};

// The address of this server with another path, from a request's Host.
std::string Here(const Request& r, const std::string& path) {
  return "http://" + r.Header("Host").value_or("") + path;
}

std::string PortOf(const Request& r) {
  const std::string host = r.Header("Host").value_or("");
  return host.substr(host.rfind(':') + 1);
}

Response MovedTo(const std::string& location) {
  return Response::Raw("HTTP/1.1 302 Found\r\nLocation: " + location +
                       "\r\nContent-Length: 0\r\n\r\n");
}

void TargetsAre(const std::vector<Request>& requests, std::vector<std::string> targets) {
  ASSERT_GE(requests.size(), targets.size());
  for (size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(requests[i].target, targets[i]);
}

std::string Hex(size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

std::string Chunked(const std::string& data, size_t piece) {
  std::string body;
  for (size_t at = 0; at < data.size(); at += piece) {
    const std::string chunk = data.substr(at, piece);
    body += Hex(chunk.size()) + "\r\n" + chunk + "\r\n";
  }
  return body + "0\r\n\r\n";
}

Response Head(const std::string& head, const std::string& body) {
  Response r = Response::Raw(head, body);
  r.closeWhenDone = true;
  return r;
}

// The probe's answer, slow enough that the block answers come first.
Response Slow(Response r) {
  r.bytesPerSecond = 600000;
  return r;
}

// The probe's answer cut after 20000 bytes: the rest of the file must come
// from block answers.
Response CutEarly(Response r) {
  r.closeAfter = 20000;
  return r;
}

// The multipart/byteranges answer a server gives when it sends the asked
// range as one part of several.
Response Multipart(const Request& r, const std::string& data) {
  const size_t first = *r.rangeStart;
  const std::string part = data.substr(first);
  const std::string body = "--SEP\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                           std::to_string(first) + "-" + std::to_string(data.size() - 1) + "/" +
                           std::to_string(data.size()) + "\r\n\r\n" + part + "\r\n--SEP--\r\n";
  return Head("HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=SEP\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n",
              body);
}

const std::vector<OddCase>& Cases() {
  static const std::vector<OddCase> cases = {
      // Content-Length: repeated fields or list items must agree (RFC 9112, 6.3).
      {"ContentLengthsDiffer", 50000, 1,
       [](const Request&, int, const std::string& data) {
         return Head("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Length: 50000\r\n\r\n", data);
       },
       false, "返回的文件长度不一致, 放弃下载"},
      {"ContentLengthsDifferFirstBehaviour", 50000, 1,
       [](const Request&, int, const std::string& data) {
         return Head("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Length: 50000\r\n\r\n", data);
       },
       false, "返回的文件长度不一致, 放弃下载", false},
      {"ContentLengthListDiffers", 50000, 1,
       [](const Request&, int, const std::string& data) {
         return Head("HTTP/1.1 200 OK\r\nContent-Length: 50000, 100\r\n\r\n", data);
       },
       false, "返回的文件长度不一致, 放弃下载"},
      {"ContentLengthRepeated", 50000, 3,
       [](const Request& r, int, const std::string& data) {
         Response out = ServeFile(r, data);
         out.AddHeader("Content-Length", std::to_string(out.body.size()));
         return out;
       },
       true, ""},
      {"ContentLengthListOfOneValue", 50000, 1,
       [](const Request&, int, const std::string& data) {
         return Head("HTTP/1.1 200 OK\r\nContent-Length: 50000 , 50000\r\n\r\n", data);
       },
       true, ""},
      // A 206 to the first request, which asked for no range.
      {"UnaskedPartialFromStart", 200000, 1,
       [](const Request& r, int, const std::string& data) {
         if (r.rangeStart) return ServeFile(r, data);
         return Head("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-65535/200000\r\n"
                     "Content-Length: 65536\r\n\r\n",
                     data.substr(0, 65536));
       },
       true, "服务器只返回了文件的开头部分[bytes 0-65535/200000]"},
      {"UnaskedPartialFourConnections", 200000, 4,
       [](const Request& r, int, const std::string& data) {
         if (r.rangeStart) return ServeFile(r, data);
         return Head("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-65535/200000\r\n"
                     "Content-Length: 65536\r\n\r\n",
                     data.substr(0, 65536));
       },
       true, ""},
      {"UnaskedPartialElsewhere", 200000, 1,
       [](const Request&, int, const std::string& data) {
         return Head("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-65635/200000\r\n"
                     "Content-Length: 65536\r\n\r\n",
                     data.substr(100, 65536));
       },
       false, "未请求分段却返回了数据范围[bytes 100-65635/200000], 放弃下载"},
      {"UnaskedPartialOfUnknownWhole", 200000, 1,
       [](const Request&, int, const std::string& data) {
         return Head("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-65535/*\r\n"
                     "Content-Length: 65536\r\n\r\n",
                     data.substr(0, 65536));
       },
       false, "未请求分段却返回了数据范围[bytes 0-65535/*], 放弃下载"},
      {"UnaskedMultipart", 200000, 1,
       [](const Request&, int, const std::string& data) {
         Request whole;
         whole.rangeStart = 0;
         return Multipart(whole, data);
       },
       false, "服务器返回了多个数据范围, 放弃下载"},
      {"MultipartForOneRange", 200000, 4,
       [](const Request& r, int, const std::string& data) {
         if (!r.rangeStart) return CutEarly(ServeFile(r, data));
         return Multipart(r, data);
       },
       false, "服务器返回了多个数据范围, 放弃下载"},
      // Transfer codings other than chunked are not decoded: never saved as the file.
      {"GzipThenChunked", 50000, 1,
       [](const Request&, int, const std::string& data) {
         return Head("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
                     Chunked(data, 4000));
       },
       false, "不支持的传输编码[gzip, chunked], 放弃下载"},
      {"GzipWithLengthFirstBehaviour", 50000, 1,
       [](const Request&, int, const std::string& data) {
         return Head("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 50000\r\n\r\n",
                     data);
       },
       false, "不支持的传输编码[gzip], 放弃下载", false},
      {"GzipOnBlockAnswer", 100000, 4,
       [](const Request& r, int, const std::string& data) {
         Response out = ServeFile(r, data);
         if (!r.rangeStart) return CutEarly(out);
         out.AddHeader("Transfer-Encoding", "gzip");
         return out;
       },
       false, "不支持的传输编码[gzip], 放弃下载"},
      // Content-Encoding the client did not ask for is the file as the server keeps it.
      {"ContentEncodingKeptAsSent", 50000, 2,
       [](const Request& r, int, const std::string& data) {
         Response out = ServeFile(r, data);
         out.AddHeader("Content-Encoding", "gzip");
         return out;
       },
       true, ""},
      {"ChunkedUpperCaseCoding", 50000, 1,
       [](const Request&, int, const std::string& data) {
         return Head("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n", Chunked(data, 7000));
       },
       true, ""},
      // A chunk size past 64 bits after 64 KiB of data: a clean failure.
      {"ChunkSizeOverflows", 65536, 1,
       [](const Request&, int, const std::string& data) {
         return Head("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                     "10000\r\n" + data + "\r\n1ffffffffffffffff\r\nxyz");
       },
       false, "分块传输编码错误"},
      // Interim 1xx answers before the final one are skipped (RFC 9110, 15.2).
      {"ContinueThenFile", 50000, 3,
       [](const Request& r, int, const std::string& data) {
         Response out = ServeFile(r, data);
         out.rawHead = "HTTP/1.1 100 Continue\r\n\r\n" + out.Head();
         return out;
       },
       true, ""},
      {"EarlyHintsThenFile", 50000, 3,
       [](const Request& r, int, const std::string& data) {
         Response out = ServeFile(r, data);
         out.rawHead = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload; as=style\r\n"
                       "Link: </script.js>; rel=preload; as=script\r\n\r\n"
                       "HTTP/1.1 100 Continue\r\n\r\n" + out.Head();
         out.headPieces = {40, 80};
         return out;
       },
       true, ""},
      {"EndlessInterimAnswers", 50000, 1,
       [](const Request&, int, const std::string& data) {
         std::string heads;
         for (int i = 0; i < 11; ++i) heads += "HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n";
         return Head(heads + "HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n", data);
       },
       false, "临时应答过多, 放弃下载"},
      {"SwitchingProtocolsIsNoInterim", 50000, 1,
       [](const Request&, int, const std::string&) {
         return Head("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", "");
       },
       false, "返回号[101]"},
      // Heads whose lines end in a bare LF (RFC 9112, 2.2); a bare CR ends none.
      {"BareLineFeeds", 50000, 3,
       [](const Request& r, int, const std::string& data) {
         Response out = ServeFile(r, data);
         std::string head = out.Head();
         std::string bare;
         for (char ch : head) {
           if (ch != '\r') bare += ch;
         }
         out.rawHead = bare;
         return out;
       },
       true, ""},
      {"BareCarriageReturns", 70000, 1,
       [](const Request&, int, const std::string&) {
         return Head("HTTP/1.1 200 OK\rContent-Length: 70000\r\r", std::string(70000, 'x'));
       },
       false, "HTTP返回头部信息过长"},
      // Location references resolved as RFC 3986, 5 resolves them.
      {"DotSegmentsInLocation", 30000, 2,
       [](const Request& r, int, const std::string& data) {
         if (r.target == "/a/b/get") return MovedTo("../c/./file.bin");
         if (r.target == "/a/c/file.bin") return ServeFile(r, data);
         return Response::Text(404, "Not Found", "");
       },
       true, "", true, nullptr, "/a/b/get", "file.bin",
       [](const std::vector<Request>& requests) { TargetsAre(requests, {"/a/b/get", "/a/c/file.bin"}); }},
      {"NetworkPathLocation", 30000, 2,
       [](const Request& r, int, const std::string& data) {
         if (r.target == "/get") return MovedTo("//localhost:" + PortOf(r) + "/x/../f2.bin");
         if (r.target == "/f2.bin" && r.Header("Host") == "localhost:" + PortOf(r)) {
           return ServeFile(r, data);
         }
         return Response::Text(404, "Not Found", "");
       },
       true, "", true, nullptr, "/get", "f2.bin"},
      {"SpacesAndNonAsciiEncoded", 30000, 2,
       [](const Request& r, int, const std::string& data) {
         if (r.target == "/get") return MovedTo("/my file \xE4\xB8\xAD.bin");
         if (r.target == "/my%20file%20%E4%B8%AD.bin") return ServeFile(r, data);
         return Response::Text(404, "Not Found", "");
       },
       true, "", true, nullptr, "/get", "my file \xE4\xB8\xAD.bin"},
      {"LineBreakInLocation", 30000, 1,
       [](const Request& r, int, const std::string&) {
         return MovedTo(Here(r, "/f.bin\rX-Injected: 1"));
       },
       false, "重定向地址中有换行符, 放弃下载", true, nullptr, "/get", "f.bin",
       [](const std::vector<Request>& requests) { EXPECT_EQ(requests.size(), 1u); }},
      {"LineBreakInLocationFirstBehaviour", 30000, 1,
       [](const Request&, int, const std::string&) { return MovedTo("/f.bin\nX-Injected: 1"); },
       false, "重定向地址中有换行符, 放弃下载", false, nullptr, "/get", "f.bin",
       [](const std::vector<Request>& requests) { EXPECT_EQ(requests.size(), 1u); }},
      {"PortPast16Bits", 30000, 1,
       [](const Request& r, int, const std::string&) {
         // 65536 + the port would land on this very server when cut to 16 bits.
         return MovedTo("http://127.0.0.1:" + std::to_string(65536 + std::stoi(PortOf(r))) +
                        "/f.bin");
       },
       false, "端口无效", true, nullptr, "/get", "f.bin",
       [](const std::vector<Request>& requests) { EXPECT_EQ(requests.size(), 1u); }},
      // Validators: one per connection is told from a file that changed.
      {"ETagPerConnection", 100000, 4,
       [](const Request& r, int, const std::string& data) {
         Response out = ServeFile(r, data);
         out.AddHeader("ETag", "\"c" + std::to_string(r.connection) + "\"");
         return r.rangeStart ? out : Slow(out);
       },
       false, "服务器对不同的连接给出了不同的文件标识(ETag/Last-Modified), 放弃下载"},
      {"ETagChangedForGood", 100000, 4,
       [](const Request& r, int, const std::string& data) {
         Response out = ServeFile(r, data);
         out.AddHeader("ETag", r.rangeStart ? "\"v2\"" : "\"v1\"");
         return r.rangeStart ? out : Slow(out);
       },
       false, "服务器上的文件已改变, 放弃下载"},
      // A size past the whole disk.
      {"PetabyteFile", 50000, 1,
       [](const Request&, int, const std::string& data) {
         return Head("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\n", data);
       },
       false, "创建文件错误"},
  };
  return cases;
}

class OddAnswersTest : public testing::EngineTest<::testing::TestWithParam<OddCase>> {
 protected:
  TempDir dir_;
  TaskRecorder rec_;
  Download download_;
};

TEST_P(OddAnswersTest, ExactOrCleanFailure) {
  const OddCase& c = GetParam();
  const std::string data = testing::RandomBytes(static_cast<size_t>(c.size), 26);
  std::atomic<int> calls{0};
  std::atomic<int> rangedCalls{0};
  HttpTestServer server([&](const Request& r, int) {
    return c.answer(r, r.rangeStart ? rangedCalls++ : calls++, data);
  });
  TaskParam param = rec_.Param(server.Url(c.path), dir_.path() + "/", c.threads);
  param.modernHttp = c.modern;
  param.resume = true;
  ASSERT_TRUE(AddTask(download_, param));
  ASSERT_TRUE(rec_.WaitEnded()) << rec_.LogText();

  const std::string file = dir_.File(c.savedAs);
  EXPECT_EQ(rec_.Ended().p3, c.complete ? 1 : 0) << rec_.LogText();
  if (c.complete) {
    ASSERT_TRUE(std::filesystem::exists(file)) << rec_.LogText();
    EXPECT_TRUE(testing::ReadFile(file) == (c.expected ? c.expected(data) : data))
        << rec_.LogText();
    EXPECT_FALSE(ControlFileExists(ControlFilePath(file)));
  } else {
    EXPECT_TRUE(!std::filesystem::exists(file) || ControlFileExists(ControlFilePath(file)))
        << "a failed download left a file that looks complete\n"
        << rec_.LogText();
    // Every failure has a named cause for the front ends to tell.
    const Failure failure = rec_.EndFailure();
    EXPECT_NE(failure.code, FailureCode::kNone);
    EXPECT_NE(failure.code, FailureCode::kIncomplete) << rec_.LogText();
    if (std::string(c.name) == "PetabyteFile") {
      EXPECT_EQ(failure.code, FailureCode::kDiskFull) << FailureCodeName(failure.code);
      EXPECT_EQ(failure.need, 1000000000000000);
    }
  }
  if (!c.logLine.empty()) {
    EXPECT_NE(rec_.LogText().find(c.logLine), std::string::npos) << rec_.LogText();
  }
  if (c.checkRequests) c.checkRequests(server.ParsedRequests());
  for (const Request& r : server.ParsedRequests()) {
    EXPECT_FALSE(r.Header("X-Injected")) << r.raw;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OddAnswersTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane
