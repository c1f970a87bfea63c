#include "cli/console.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "cli/system.h"
#include "engine/events.h"

namespace zorvane::cli {
namespace {

const char* LevelName(int level) {
  switch (level) {
    case LOG_INFO: return "info ";
    case LOG_SENT: return "sent ";
    case LOG_RECEIVED: return "recv ";
    case LOG_ERROR: return "ERROR";
    default: return "?    ";
  }
}

void AppendEscape(std::string* out, const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  *out += text;
}

// Length of the UTF-8 sequence at text[i] and its code point; 0 when the
// bytes there are no well-formed sequence.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, unsigned* codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i);
  std::size_t length = 0;
  unsigned value = 0;
  unsigned minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

bool TurnsTextAround(unsigned c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

}  // namespace

std::string VisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '\n' || (b >= 0x20 && b < 0x7F)) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (b < 0x80) {
      AppendEscape(&out, "\\x%02x", b);
      ++i;
      continue;
    }
    unsigned c = 0;
    const std::size_t length = DecodeUtf8(text, i, &c);
    if (length == 0) {
      // A stray byte: one of 80..9F could act as a C1 control on a terminal
      // that reads eight-bit controls.
      if (b <= 0x9F) {
        AppendEscape(&out, "\\x%02x", b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    if (c <= 0x9F || TurnsTextAround(c)) {
      AppendEscape(&out, "\\u%04x", c);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

Console::Console(Verbosity verbosity, Stream progress)
    : verbosity_(verbosity),
      progress_(progress),
      progressIsTerminal_(IsTerminal(progress)),
      stderrIsTerminal_(IsTerminal(Stream::kErr)) {}

int Console::Width() const {
  if (!progressIsTerminal_) return 0;
  return TerminalColumns(progress_);
}

void Console::ShowProgress(const std::string& line) {
  if (quiet()) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (asking_) return;
  if (progressIsTerminal_) {
    // A line as wide as the terminal would wrap, and "\r" then goes back to
    // the start of its last row only: each redraw would add a row. The width
    // is asked again for each line, so a resized window is followed.
    std::string fitted = line;
    const size_t columns = static_cast<size_t>(std::max(Width() - 1, 1));
    if (fitted.size() > columns) fitted.resize(columns);
    WriteAll(progress_, "\r\033[K" + fitted);
    shownProgress_ = fitted;
  } else {
    WriteAll(progress_, line + "\n");
  }
}

void Console::EndProgress() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!shownProgress_.empty()) WriteAll(progress_, "\n");
  shownProgress_.clear();
}

void Console::ClearProgressLocked() {
  // Only a terminal that stderr shares needs the line out of the way.
  if (!shownProgress_.empty() && stderrIsTerminal_) WriteAll(progress_, "\r\033[K");
}

void Console::RedrawProgressLocked() {
  if (!shownProgress_.empty() && stderrIsTerminal_) WriteAll(progress_, shownProgress_);
}

void Console::Info(const std::string& text) {
  if (quiet()) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (!shownProgress_.empty()) WriteAll(progress_, "\n");
  shownProgress_.clear();
  WriteAll(progress_, VisibleText(text) + "\n");
}

void Console::Result(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!shownProgress_.empty()) WriteAll(progress_, "\n");
  shownProgress_.clear();
  WriteAll(results_, line);
}

void Console::Error(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  ClearProgressLocked();
  WriteAll(Stream::kErr, "zorvane-get: " + VisibleText(text) + "\n");
  RedrawProgressLocked();
}

void Console::LogLine(const char* timeStamp, int level, const char* text) {
  // Replies and heads arrive with their line ends; continuation lines are
  // indented under the first.
  std::string raw(text ? text : "");
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
  // Lines end in CR LF; a CR anywhere else is shown.
  for (std::size_t at = 0; (at = raw.find("\r\n", at)) != std::string::npos;) raw.erase(at, 1);
  const std::string body = VisibleText(raw);
  std::string out = std::string("[") + (timeStamp ? timeStamp : "") + "] " + LevelName(level) +
                    " ";
  for (char c : body) {
    out.push_back(c);
    if (c == '\n') out += "    ";
  }
  out.push_back('\n');
  std::lock_guard<std::mutex> hold(lock_);
  ClearProgressLocked();
  WriteAll(Stream::kErr, out);
  RedrawProgressLocked();
}

char Console::Ask(const std::string& question, Waitable cancel) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    asking_ = true;
    if (!shownProgress_.empty()) WriteAll(progress_, "\n");
    shownProgress_.clear();
    WriteAll(Stream::kErr, VisibleText(question));
  }
  std::string answer;
  const bool read = ReadInputLine(cancel, &answer);
  std::lock_guard<std::mutex> hold(lock_);
  asking_ = false;
  if (!read) {
    WriteAll(Stream::kErr, "\n");
    return 0;
  }
  for (char c : answer) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return 0;
}

Console::SecretResult Console::ReadSecret(const std::string& prompt, Waitable cancel,
                                          std::string* secret) {
  return ReadSecretLine(prompt, cancel, secret);
}

}  // namespace zorvane::cli
