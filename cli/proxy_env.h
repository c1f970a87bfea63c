// Which HTTP proxy a download goes through: --proxy, or the proxy variables
// of the environment as curl reads them (http_proxy, https_proxy,
// all_proxy, no_proxy), or none with --no-proxy. Credentials in a proxy
// address are refused and never repeated in a message.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/address.h"

namespace zorvane::cli {

// A variable's value; nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;
// The process's own environment.
Environment ProcessEnvironment();

struct ProxyChoice {
  std::optional<std::string> proxy;  // host[:port] for the engine; nullopt: direct
  std::string source;                // "--proxy" or the variable's name; empty when direct
};

// Reads "http://host:port/", "host:port" or "host" (an IPv6 host in
// brackets), with an optional "user:password@" before the host, into the
// engine's [user:password@]host[:port]. Refuses other schemes; no message
// repeats the user part.
bool ParseProxyAddress(std::string_view text, std::string* hostPort, std::string* error);

// Whether a no_proxy list names the host: entries apart by commas (or
// blanks), "*" for every host, a name for itself and the names under it
// (with or without a leading dot), an address for itself. Letter case does
// not matter.
bool NoProxyMatches(std::string_view list, std::string_view host);

// The proxy of one address. `given` is --proxy as typed, which wins over
// the environment and its no_proxy; `off` is --no-proxy. Only http and https
// go through a proxy, --proxy's too (the engine speaks FTP, MMS and RTSP
// directly).
// HTTP_PROXY in upper case is not read, as curl does not: a CGI program finds
// a client's "Proxy:" header there.
bool ChooseProxy(const CheckedAddress& address, const std::optional<std::string>& given, bool off,
                 const Environment& environment, ProxyChoice* out, std::string* error);

}  // namespace zorvane::cli
