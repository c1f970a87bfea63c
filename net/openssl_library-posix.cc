#include "net/openssl_library.h"

#include <dlfcn.h>

#include <type_traits>

namespace zorvane {

namespace {

#define ZORVANE_STRINGIFY_(x) #x
#define ZORVANE_STRINGIFY(x) ZORVANE_STRINGIFY_(x)
#if !defined(OPENSSL_VERSION_MAJOR) || OPENSSL_VERSION_MAJOR < 3
#error "OpenSSL 3 or later is needed"
#endif
#define ZORVANE_OPENSSL_SOVERSION ZORVANE_STRINGIFY(OPENSSL_VERSION_MAJOR)
constexpr const char* kLibcrypto = "libcrypto.so." ZORVANE_OPENSSL_SOVERSION;
constexpr const char* kLibssl = "libssl.so." ZORVANE_OPENSSL_SOVERSION;

std::string LoadError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

OpenSslLibrary Load() {
  OpenSslLibrary library;
  // Asked for by name, where the dynamic linker would look for them had the
  // program been linked to them. Never closed.
  void* crypto = dlopen(kLibcrypto, RTLD_NOW | RTLD_LOCAL);
  if (crypto == nullptr) {
    library.error = LoadError();
    return library;
  }
  void* ssl = dlopen(kLibssl, RTLD_NOW | RTLD_LOCAL);
  if (ssl == nullptr) {
    library.error = LoadError();
    return library;
  }
  bool ok = true;
  auto resolve = [&](void* from, const char* name, auto* to) {
    void* symbol = dlsym(from, name);
    *to = reinterpret_cast<std::remove_pointer_t<decltype(to)>>(symbol);
    if (symbol == nullptr && ok) {
      ok = false;
      library.error = std::string(name) + " is missing from " +
                      (from == ssl ? kLibssl : kLibcrypto);
    }
  };
#define ZORVANE_RESOLVE_CRYPTO(name) resolve(crypto, #name, &library.name);
#define ZORVANE_RESOLVE_SSL(name) resolve(ssl, #name, &library.name);
  ZORVANE_LIBCRYPTO_FUNCTIONS(ZORVANE_RESOLVE_CRYPTO)
  ZORVANE_LIBSSL_FUNCTIONS(ZORVANE_RESOLVE_SSL)
#undef ZORVANE_RESOLVE_CRYPTO
#undef ZORVANE_RESOLVE_SSL
  library.loaded = ok;
  return library;
}

}  // namespace

const OpenSslLibrary& OpenSsl() {
  // Never destroyed: a TLS context that ends during the process's exit may
  // still call into the library.
  static const OpenSslLibrary* const library = new OpenSslLibrary(Load());
  return *library;
}

}  // namespace zorvane
