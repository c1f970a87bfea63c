#include "cli/console.h"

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

}  // namespace

Console::Console(Verbosity verbosity, Stream progress)
    : verbosity_(verbosity),
      progress_(progress),
      progressIsTerminal_(IsTerminal(progress)),
      stderrIsTerminal_(IsTerminal(Stream::kErr)) {}

int Console::Width() const {
  if (!progressIsTerminal_) return 0;
  return TerminalColumns();
}

void Console::ShowProgress(const std::string& line) {
  if (quiet()) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (asking_) return;
  if (progressIsTerminal_) {
    WriteAll(progress_, "\r\033[K" + line);
    shownProgress_ = line;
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
  WriteAll(progress_, text + "\n");
}

void Console::Result(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!shownProgress_.empty()) WriteAll(progress_, "\n");
  shownProgress_.clear();
  WriteAll(Stream::kOut, line);
}

void Console::Error(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  ClearProgressLocked();
  WriteAll(Stream::kErr, "zorvane-get: " + text + "\n");
  RedrawProgressLocked();
}

void Console::LogLine(const char* timeStamp, int level, const char* text) {
  // Replies and heads arrive with their line ends; continuation lines are
  // indented under the first.
  std::string body(text ? text : "");
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  std::string out = std::string("[") + (timeStamp ? timeStamp : "") + "] " + LevelName(level) +
                    " ";
  for (char c : body) {
    if (c == '\r') continue;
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
    WriteAll(Stream::kErr, question);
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
