// A PASV reply's text: an address it yields is dotted IPv4, and the PORT
// command made from that address and port reads back as the same pair.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "ftp/ftp_data.h"
#include "net/socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zorvane::fuzz::Fail;
  const std::string text(reinterpret_cast<const char*>(data), size);
  zorvane::PassiveAddress passive;
  if (!zorvane::ParsePassiveReply(text, &passive)) return 0;
  if (!zorvane::IsDottedIPv4(passive.address.c_str())) Fail("address is not dotted IPv4");
  if (text.find('(') == std::string::npos || text.find(')') == std::string::npos) {
    Fail("address without parentheses");
  }
  const std::string port = zorvane::PortCommand(passive.address, passive.port);
  zorvane::PassiveAddress again;
  if (!zorvane::ParsePassiveReply("227 (" + port.substr(5) + ")", &again) ||
      again.address != passive.address || again.port != passive.port) {
    Fail("PORT command does not read back");
  }
  return 0;
}
