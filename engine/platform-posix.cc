/*
 * POSIX versions of the platform calls: local time, a steady millisecond clock, the kernel thread
 * id, sleeping, folder checks, guarded file opening, and message digests computed through the
 * OpenSSL library reached by OpenSsl(). OpenFileStream opens a writable file with flags that
 * refuse links and keep a pipe from blocking, then checks that it got a regular file before it
 * clears the nonblocking flag, truncates and wraps the descriptor in stdio. Digest keeps one EVP
 * context in State. Any failed step drops state_, so ok() turns false and Finish returns an empty
 * vector.
 */
#include "engine/platform.h"

#include "net/openssl_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

bool IsPrivateFolder(const char* path) {
  struct stat st {};
  // lstat does not follow a link, so a symbolic link to a directory fails the S_ISDIR test.
  if (path == nullptr || ::lstat(path, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool MakePrivateFolder(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return false;
  }
  // mkdir leaves out what the umask takes away, never adds to 0700.
  return ::mkdir(path, S_IRWXU) == 0;
}

std::FILE* OpenFileStream(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  const bool update = std::strchr(mode, '+') != nullptr;
  if (mode[0] == 'r' && !update) return std::fopen(path, mode);
  // O_NOFOLLOW makes open fail when path is a symbolic link, and O_NONBLOCK keeps the open of a
  // FIFO from waiting for its other end.
  int flags = (update ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (mode[0] == 'w') flags |= O_CREAT;
  if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
  // Truncating waits until the file is known to be regular.
  int fd = ::open(path, flags, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  const int status = ::fcntl(fd, F_GETFL);
  std::FILE* stream = nullptr;
  // O_NONBLOCK is cleared before fdopen so that later writes to the regular file block normally;
  // "w" truncates only after the regular-file check, so a refused object is never emptied.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && status >= 0 &&
      ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0 &&
      (mode[0] != 'w' || ::ftruncate(fd, 0) == 0)) {
    stream = ::fdopen(fd, mode);
  } else {
    errno = EINVAL;
  }
  // On success the stream owns fd; on any refusal or a failed fdopen the descriptor is closed
  // here.
  if (stream == nullptr) ::close(fd);
  return stream;
}

struct Digest::State {
  EVP_MD_CTX* context = nullptr;
  // Only made once the library is in.
  ~State() { OpenSsl().EVP_MD_CTX_free(context); }
};

Digest::Digest(DigestAlgorithm algorithm) {
  const OpenSslLibrary& ossl = OpenSsl();
  // Without the library, state_ stays null and the digest is never ok().
  if (!ossl.loaded) return;
  // Any value other than kMd5 or kSha1 selects SHA-256.
  const EVP_MD* type = algorithm == DigestAlgorithm::kMd5    ? ossl.EVP_md5()
                       : algorithm == DigestAlgorithm::kSha1 ? ossl.EVP_sha1()
                                                             : ossl.EVP_sha256();
  auto state = std::make_unique<State>();
  state->context = ossl.EVP_MD_CTX_new();
  if (state->context && ossl.EVP_DigestInit_ex(state->context, type, nullptr) == 1) {
    state_ = std::move(state);
  }
}

Digest::~Digest() = default;

void Digest::Update(const void* data, std::size_t size) {
  // A failed update drops the state, so later updates do nothing and Finish returns empty.
  if (state_ && OpenSsl().EVP_DigestUpdate(state_->context, data, size) != 1) state_.reset();
}

std::vector<std::uint8_t> Digest::Finish() {
  if (!state_) return {};
  // The buffer starts at the largest digest size and is shrunk to the length reported, for example
  // 16 bytes for MD5.
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  const bool done = OpenSsl().EVP_DigestFinal_ex(state_->context, digest.data(), &length) == 1;
  state_.reset();
  if (!done) return {};
  digest.resize(length);
  return digest;
}

}  // namespace zorvane
