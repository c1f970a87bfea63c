#include "engine/platform.h"

#include <openssl/evp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace zorvane {

std::tm LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

std::int64_t TickCount() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int PlatformThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::FILE* OpenFileStream(const char* path, const char* mode) { return std::fopen(path, mode); }

struct Digest::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Digest::Digest(DigestAlgorithm algorithm) {
  const EVP_MD* type = algorithm == DigestAlgorithm::kMd5    ? EVP_md5()
                       : algorithm == DigestAlgorithm::kSha1 ? EVP_sha1()
                                                             : EVP_sha256();
  auto state = std::make_unique<State>();
  state->context = EVP_MD_CTX_new();
  if (state->context && EVP_DigestInit_ex(state->context, type, nullptr) == 1) {
    state_ = std::move(state);
  }
}

Digest::~Digest() = default;

void Digest::Update(const void* data, std::size_t size) {
  if (state_ && EVP_DigestUpdate(state_->context, data, size) != 1) state_.reset();
}

std::vector<std::uint8_t> Digest::Finish() {
  if (!state_) return {};
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  const bool done = EVP_DigestFinal_ex(state_->context, digest.data(), &length) == 1;
  state_.reset();
  if (!done) return {};
  digest.resize(length);
  return digest;
}

}  // namespace zorvane
