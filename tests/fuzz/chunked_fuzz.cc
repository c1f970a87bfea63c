// A chunked answer body: decoding it whole or in pieces gives the same data
// and the same end, and the data never outgrows what was read.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "http/chunked_decoder.h"

namespace {

zorvane::ChunkedDecoder::Result Decode(std::string body, std::size_t piece, std::string* data) {
  zorvane::ChunkedDecoder decoder;
  auto result = zorvane::ChunkedDecoder::Result::kMore;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::size_t size = std::min(piece, body.size() - at);
    std::size_t n = 0;
    result = decoder.Decode(body.data() + at, size, &n);
    if (n > size) std::abort();
    data->append(body.data() + at, n);
    if (result != zorvane::ChunkedDecoder::Result::kMore) break;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string whole, pieces;
  const auto a = Decode(body, body.size() + 1, &whole);
  const auto b = Decode(body, piece, &pieces);
  if (a != b) std::abort();
  if (a != zorvane::ChunkedDecoder::Result::kError && whole != pieces) std::abort();
  if (whole.size() > body.size()) std::abort();
  return 0;
}
