// The readers of what today's HTTP servers send: header fields in any letter
// case, Content-Range, the chunked coding, Retry-After and filename*.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/basic_auth.h"
#include "http/chunked_decoder.h"
#include "http/content_range.h"
#include "http/disposition.h"
#include "http/header_fields.h"
#include "http/retry_after.h"

namespace zorvane {
namespace {

TEST(HeaderFieldsTest, NamesInAnyCaseAndOptionalBlanks) {
  const std::string head =
      "HTTP/1.1 200 OK\r\ncontent-length:5\r\nLOCATION: \t/x y \r\nETag: \"a\"\r\n"
      "Set-Cookie: a=1\r\nset-cookie: b=2\r\nX-Content-Range: bytes 1-2/3\r\n"
      "Bad : no\r\n\r\nContent-Type: body/after-the-head\r\n";
  struct Case {
    const char* name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"Content-Length", "5"},
      {"location", "/x y"},
      {"etag", "\"a\""},
      {"Set-Cookie", "a=1"},          // the first of two
      {"Content-Range", std::nullopt},  // no substring matches
      {"Bad", std::nullopt},            // a blank before the colon makes no name
      {"Content-Type", std::nullopt},   // after the blank line: body
      {"HTTP/1.1 200 OK", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindHeaderField(head, c.name), c.value);
  }
  // Bare line feeds end lines too; an empty value is a value.
  EXPECT_EQ(FindHeaderField("HTTP/1.0 200 OK\nA:\nB: 2\n\n", "b"), "2");
  EXPECT_EQ(FindHeaderField("HTTP/1.0 200 OK\nA:\nB: 2\n\n", "a"), "");
  EXPECT_EQ(FindHeaderField("HTTP/1.1 200 OK", "a"), std::nullopt);
}

TEST(HeaderFieldsTest, EveryFieldOfAName) {
  const std::string head =
      "HTTP/1.1 401 No\r\nWWW-Authenticate: Digest a=1\r\nX: y\r\nwww-authenticate:Basic\r\n\r\n"
      "WWW-Authenticate: after-the-head\r\n";
  EXPECT_EQ(FindHeaderFields(head, "WWW-Authenticate"),
            (std::vector<std::string>{"Digest a=1", "Basic"}));
  EXPECT_TRUE(FindHeaderFields(head, "Location").empty());
}

TEST(BasicAuthTest, WhichAnswersAskForBasic) {
  struct Case {
    const char* fields;  // the head's field lines
    bool basic;
  };
  const Case cases[] = {
      {"WWW-Authenticate: Basic realm=\"files\"\r\n", true},
      {"www-authenticate: basic\r\n", true},
      {"WWW-Authenticate: BASIC realm=x, charset=\"UTF-8\"\r\n", true},
      {"WWW-Authenticate: Digest realm=\"a\", nonce=\"b\", Basic realm=\"c\"\r\n", true},
      {"WWW-Authenticate: Bearer\r\nWWW-Authenticate: Basic realm=\"x\"\r\n", true},
      {"WWW-Authenticate: Digest realm=\"x, Basic y\"\r\n", false},  // inside a quoted string
      {"WWW-Authenticate: Bearer realm=Basic\r\n", false},             // a parameter's value
      {"WWW-Authenticate: Basicx realm=y\r\n", false},
      {"WWW-Authenticate: Negotiate\r\n", false},
      {"Proxy-Authenticate: Basic realm=x\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    EXPECT_EQ(ChallengesBasic(std::string("HTTP/1.1 401 Unauthorized\r\n") + c.fields + "\r\n"),
              c.basic);
  }
}

TEST(BasicAuthTest, CredentialsLine) {
  EXPECT_EQ(BasicAuthorizationLine("Aladdin", "open sesame"),
            "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");  // RFC 7617's example
  EXPECT_EQ(BasicAuthorizationLine("user", "secret"), "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n");
  EXPECT_EQ(BasicAuthorizationLine("u", ""), "Authorization: Basic dTo=\r\n");
  EXPECT_EQ(BasicAuthorizationLine("\xE4\xB8\xAD", "p"), "Authorization: Basic 5LitOnA=\r\n");
}

TEST(HeaderFieldsTest, ListMembership) {
  EXPECT_TRUE(HeaderListHas("chunked", "chunked"));
  EXPECT_TRUE(HeaderListHas("gzip, Chunked", "chunked"));
  EXPECT_TRUE(HeaderListHas("bytes", "bytes"));
  EXPECT_FALSE(HeaderListHas("none", "bytes"));
  EXPECT_FALSE(HeaderListHas("chunkedx", "chunked"));
  EXPECT_FALSE(HeaderListHas("", "bytes"));
}

TEST(ContentRangeTest, Table) {
  constexpr std::int64_t kBig = 9223372036854775807LL;
  struct Case {
    const char* value;
    bool ok;
    std::int64_t first, last, total;
  };
  const Case cases[] = {
      {"bytes 0-499/1000", true, 0, 499, 1000},
      {"bytes 500-999/1000", true, 500, 999, 1000},
      {"Bytes  7-7/8", true, 7, 7, 8},
      {"bytes 0-0/*", true, 0, 0, -1},
      {"bytes */1000", true, -1, -1, 1000},
      {"bytes 0-9223372036854775806/9223372036854775807", true, 0, kBig - 1, kBig},
      {"bytes 0-9223372036854775807/9223372036854775808", false, 0, 0, 0},
      {"bytes 5-4/10", false, 0, 0, 0},
      {"bytes 0-10/10", false, 0, 0, 0},
      {"bytes 0-1/", false, 0, 0, 0},
      {"bytes 0-/10", false, 0, 0, 0},
      {"bytes -1/10", false, 0, 0, 0},
      {"bytes 0-1/10 ", false, 0, 0, 0},
      {"bytes=0-1/10", false, 0, 0, 0},
      {"items 0-1/10", false, 0, 0, 0},
      {"bytes */*", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"bytes +0-1/10", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::optional<ContentRange> range = ParseContentRange(c.value);
    ASSERT_EQ(range.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(range->first, c.first);
    EXPECT_EQ(range->last, c.last);
    EXPECT_EQ(range->total, c.total);
  }
  EXPECT_EQ(ParseContentRange("bytes 500-999/1000")->length(), 500);
  EXPECT_EQ(ParseContentRange("bytes */1000")->length(), 0);
}

// Decodes `body` fed in pieces of `piece` bytes; the data, or "<error>".
std::string DecodeInPieces(const std::string& body, std::size_t piece,
                           ChunkedDecoder::Result* last) {
  ChunkedDecoder decoder;
  std::string data;
  *last = ChunkedDecoder::Result::kMore;
  for (std::size_t at = 0; at < body.size() && *last == ChunkedDecoder::Result::kMore;
       at += piece) {
    std::string part = body.substr(at, piece);
    std::size_t n = 0;
    *last = decoder.Decode(part.data(), part.size(), &n);
    data.append(part.data(), n);
  }
  return *last == ChunkedDecoder::Result::kError ? "<error>" : data;
}

TEST(ChunkedDecoderTest, Table) {
  using R = ChunkedDecoder::Result;
  struct Case {
    std::string body;
    std::string data;
    R result;
  };
  const std::vector<Case> cases = {
      {"5\r\nhello\r\n0\r\n\r\n", "hello", R::kEnd},
      {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", R::kEnd},
      {"A\r\n0123456789\r\n0\r\n\r\n", "0123456789", R::kEnd},
      {"a;name=\"v\"\r\n0123456789\r\n0;x\r\n\r\n", "0123456789", R::kEnd},
      {"3 \t;ext\r\nabc\r\n0\r\nTrailer: 1\r\nOther: 2\r\n\r\n", "abc", R::kEnd},
      {"3\nabc\n0\n\n", "abc", R::kEnd},  // bare line feeds
      {"0\r\n\r\n", "", R::kEnd},
      {"3\r\nabc\r\n0\r\n\r\nNEXT", "abc", R::kEnd},  // bytes after the end are no data
      {"5\r\nhel", "hel", R::kMore},
      {"5\r\nhello\r\n0\r\nTrailer", "hello", R::kMore},
      {"\r\n", "<error>", R::kError},
      {"x\r\n", "<error>", R::kError},
      {"-1\r\n", "<error>", R::kError},
      {"3\r\nabcX\r\n", "<error>", R::kError},
      {"3\rabc", "<error>", R::kError},
      {"1000000000000000\r\n", "<error>", R::kError},  // 16 digits
      {"0\r\n" + std::string(9000, 't') + "\r\n\r\n", "<error>", R::kError},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {c.body.size(), std::size_t{1}, std::size_t{4}}) {
      if (piece == 0) continue;
      SCOPED_TRACE(c.body.substr(0, 40) + " in pieces of " + std::to_string(piece));
      R last;
      EXPECT_EQ(DecodeInPieces(c.body, piece, &last), c.data);
      EXPECT_EQ(last, c.result);
    }
  }
}

TEST(ChunkedDecoderTest, LargeChunkSpansManyReads) {
  const std::string data(70000, 'z');
  std::string body = "11170\r\n" + data + "\r\n0\r\n\r\n";
  ChunkedDecoder::Result last;
  EXPECT_EQ(DecodeInPieces(body, 20480, &last), data);
  EXPECT_EQ(last, ChunkedDecoder::Result::kEnd);
}

TEST(RetryAfterTest, Table) {
  // 1994-11-06 08:49:37 UTC
  constexpr std::int64_t kThen = 784111777;
  struct Case {
    const char* value;
    std::int64_t now;
    std::optional<std::int64_t> wait;
  };
  const Case cases[] = {
      {"120", 0, 120},
      {"0", 0, 0},
      {"007", 0, 7},
      {"Sun, 06 Nov 1994 08:49:37 GMT", kThen - 30, 30},
      {"Sun, 06 Nov 1994 08:49:37 GMT", kThen + 30, 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kThen - 5, 5},
      {"Sun Nov  6 08:49:37 1994", kThen - 1, 1},
      {"Sun Nov 16 08:49:37 1994", kThen, 10 * 86400},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800 - 60, 60},
      {"", 0, std::nullopt},
      {"-5", 0, std::nullopt},
      {"5s", 0, std::nullopt},
      {" 5", 0, std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", 0, std::nullopt},
      {"Sun, 32 Nov 1994 08:49:37 GMT", 0, std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", 0, std::nullopt},
      {"Sun, 06 Nov 1994 24:49:37 GMT", 0, std::nullopt},
      {"Sun, 06 Nov 1994 08:49 GMT", 0, std::nullopt},
      {"tomorrow", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ParseRetryAfter(c.value, c.now), c.wait);
  }
  // Far too many digits read as "very long", never as a wrapped number.
  EXPECT_GE(*ParseRetryAfter("99999999999999999999999", 0), 366LL * 86400);
}

TEST(DispositionTest, EncodedFileName) {
  struct Case {
    const char* value;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"attachment; filename*=UTF-8''%E4%B8%AD%20a.mp4", "\xE4\xB8\xAD a.mp4"},
      {"attachment; filename=\"x.bin\"; filename*=utf-8'en'b.bin", "b.bin"},
      {"attachment;filename* = UTF-8''c.bin\r", "c.bin"},
      {"attachment; FILENAME*=iso-8859-1''%E9t%E9.txt", "\xC3\xA9t\xC3\xA9.txt"},
      {"attachment; filename=plain.bin", std::nullopt},
      {"attachment; filename*=UTF-8''", std::nullopt},
      {"attachment; filename*=UTF-8''a%2", std::nullopt},
      {"attachment; filename*=UTF-8''a%zz", std::nullopt},
      {"attachment; filename*=UTF-8''a b", std::nullopt},
      {"attachment; filename*=koi8-r''a", std::nullopt},
      {"attachment; filename*=a.bin", std::nullopt},
      {"attachment; xfilename*=UTF-8''x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(DispositionEncodedFileName(c.value), c.name);
  }
}

}  // namespace
}  // namespace zorvane
