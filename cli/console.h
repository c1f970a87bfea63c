// Everything zorvane-get writes to or reads from the user: the progress line
// and messages on stderr (redrawn in place on a terminal, never wider than it,
// one line a second elsewhere), errors and log lines on stderr, results on
// stdout, the file-exists question and the password prompt. One lock keeps
// lines from different threads whole. Every text that may carry a server's
// words (messages, errors, log lines, questions) goes out through VisibleText.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "cli/system.h"

namespace zorvane::cli {

// Text as it may reach a terminal: control bytes (C0 but the line break, DEL,
// ESC) become "\x1b"-style text, C1 controls (U+0080..U+009F in UTF-8, or a
// stray byte 80..9F) and the bidirectional overrides and isolates (U+202A..
// U+202E, U+2066..U+2069) become "\u009b"-style text, so that nothing a server
// sent can set the title, move the cursor, clear the screen or turn a name
// around. Everything else, other UTF-8 included, stays as it is.
std::string VisibleText(std::string_view text);

class Console {
 public:
  // `progress` takes the progress line and the messages of Info().
  Console(Verbosity verbosity, Stream progress);

  bool quiet() const { return verbosity_ == Verbosity::kQuiet; }
  bool verbose() const { return verbosity_ == Verbosity::kVerbose; }
  // Redraws the progress line in place.
  bool progressInPlace() const { return progressIsTerminal_; }
  // Columns of the terminal behind the progress line, as it is now; 0 when
  // it is not one.
  int Width() const;

  void ShowProgress(const std::string& line);
  // Ends a progress line drawn in place, so that what follows starts afresh.
  void EndProgress();
  // A message for the user beside the progress line; dropped with -q.
  void Info(const std::string& text);
  // A result line on stdout (or where ResultsTo sent them), whole, whatever
  // the verbosity.
  void Result(const std::string& line);
  // Result lines go to `stream` from now on: stdout may carry the download.
  void ResultsTo(Stream stream) { results_ = stream; }
  // "zorvane-get: text" on stderr, always.
  void Error(const std::string& text);
  // One engine log line on stderr: time stamp, level, text.
  void LogLine(const char* timeStamp, int level, const char* text);

  // Writes the question on stderr and reads one line from stdin. The first
  // character of the answer, lower-cased; 0 when the input ends or `cancel`
  // becomes ready first.
  char Ask(const std::string& question, Waitable cancel);

  using SecretResult = cli::SecretResult;
  // Reads a line from the controlling terminal with echo off; `cancel`
  // ready abandons the prompt (the terminal is restored either way).
  static SecretResult ReadSecret(const std::string& prompt, Waitable cancel, std::string* secret);

 private:
  // Clears a progress line drawn in place, keeping it for a redraw.
  void ClearProgressLocked();
  void RedrawProgressLocked();

  Verbosity verbosity_;
  Stream progress_;
  Stream results_ = Stream::kOut;
  bool progressIsTerminal_;
  bool stderrIsTerminal_;
  std::mutex lock_;
  std::string shownProgress_;  // what is drawn in place now; empty when nothing
  bool asking_ = false;
};

}  // namespace zorvane::cli
