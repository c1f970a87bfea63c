/*
 * Parses .netrc text into a list of entries and finds the entry for a host and user. Words cuts
 * the text into words, skipping blanks and # comments, unquoting quoted words and remembering the
 * line each word starts on. ParseNetrc reads those words as keywords and their values: machine or
 * default opens an entry, and login or password fills the entry opened last. On any error the list
 * is left empty. FindNetrcEntry searches the finished list in two passes, named machines first and
 * the default entry after.
 */
#include "cli/netrc.h"

namespace zorvane::cli {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Bytes below 0x20 and DEL; the cast keeps bytes of 0x80 and above out, so UTF-8 text passes.
bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// ASCII letters only, with no locale, so every other byte keeps its value.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Splits the text into words, line by line.
class Words {
 public:
  explicit Words(std::string_view text) : text_(text) {}

  // The next word in *word and the line it starts on; false at the end or
  // when the word is broken (*broken set then).
  bool Next(std::string* word, bool* broken) {
    *broken = false;
    while (true) {
      while (at_ < text_.size() && IsBlank(text_[at_])) Step();
      if (at_ >= text_.size()) return false;
      // A # comments out the line only when it starts a word; one inside a word stays part of that
      // word.
      if (text_[at_] != '#') break;
      while (at_ < text_.size() && text_[at_] != '\n') ++at_;
    }
    word->clear();
    // The line where the word starts, which for a quoted word that spans lines is not the line
    // where it ends.
    line_ = current_;
    if (text_[at_] != '"') {
      while (at_ < text_.size() && !IsBlank(text_[at_])) *word += text_[at_++];
      return true;
    }
    ++at_;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_];
      Step();
      if (c == '\\' && at_ < text_.size()) {
        c = text_[at_];
        Step();
        if (c == 'n') c = '\n';
        if (c == 'r') c = '\r';
        if (c == 't') c = '\t';
      }
      *word += c;
    }
    // The text ran out before the closing quote.
    if (at_ >= text_.size()) {
      *broken = true;
      return false;
    }
    ++at_;  // the closing quote
    return true;
  }

  // Skips the rest of the current line and the lines after it up to an
  // empty one: a macro's body.
  void SkipMacro() {
    while (at_ < text_.size() && text_[at_] != '\n') ++at_;
    while (at_ < text_.size()) {
      // Step counts this line feed in current_; the scan below uses plain increments and stops at
      // the next line feed.
      Step();  // the line's end
      size_t end = at_;
      bool empty = true;
      while (end < text_.size() && text_[end] != '\n') {
        if (!IsBlank(text_[end])) empty = false;
        ++end;
      }
      at_ = end;
      // A line of blanks only ends the macro; at_ rests on its line feed (or the end), which the
      // next call to Next skips.
      if (empty) return;
    }
  }

  int line() const { return line_; }

 private:
  void Step() {
    if (text_[at_] == '\n') ++current_;
    ++at_;
  }

  std::string_view text_;
  size_t at_ = 0;
  // current_ is the line at at_; line_ is the starting line of the word Next returned last.
  int current_ = 1;
  int line_ = 1;
};

}  // namespace

bool ParseNetrc(std::string_view text, std::vector<NetrcEntry>* entries, std::string* error) {
  entries->clear();
  if (text.size() > kMaxNetrcSize) {
    *error = "larger than " + std::to_string(kMaxNetrcSize) + " bytes";
    return false;
  }
  Words words(text);
  std::string word;
  bool broken = false;
  // Every error goes through fail, so no partial list survives it.
  auto fail = [&](int line, const std::string& why) {
    *error = "line " + std::to_string(line) + ": " + why;
    entries->clear();
    return false;
  };
  // The value after a keyword.
  auto value = [&](const std::string& keyword, std::string* out) {
    // Taken before Next moves on: a missing value is reported at the keyword's line, a broken
    // quote at the line where that quoted word began.
    const int line = words.line();
    if (!words.Next(out, &broken)) {
      fail(broken ? words.line() : line,
           broken ? "a quoted word without its closing quote" : keyword + " without its value");
      return false;
    }
    return true;
  };
  while (words.Next(&word, &broken)) {
    const int line = words.line();
    if (word == "machine") {
      NetrcEntry entry;
      entry.line = line;
      if (!value(word, &entry.machine)) return false;
      // A quoted empty word "" gives an empty name, which would otherwise look like a default
      // entry.
      if (entry.machine.empty()) return fail(line, "an empty machine name");
      for (char c : entry.machine) {
        if (IsControl(c)) return fail(line, "a machine name with a control character");
      }
      // Lowered once here, so a lookup only has to lower the host.
      entry.machine = Lower(entry.machine);
      entries->push_back(std::move(entry));
    } else if (word == "default") {
      NetrcEntry entry;
      entry.line = line;
      entries->push_back(std::move(entry));
    } else if (word == "login" || word == "password") {
      std::string text;
      if (!value(word, &text)) return false;
      // Values go to the entry opened last; a second login or password in the same entry replaces
      // the first.
      if (entries->empty()) return fail(line, word + " before any machine or default");
      for (char c : text) {
        if (IsControl(c)) return fail(line, "a " + word + " with a control character");
      }
      (word == "login" ? entries->back().login : entries->back().password) = std::move(text);
    } else if (word == "account") {
      std::string skipped;
      if (!value(word, &skipped)) return false;
    } else if (word == "macdef") {
      std::string name;
      if (!value(word, &name)) return false;
      // SkipMacro starts from the end of the name, so whatever else stands on the macdef line is
      // skipped as well.
      words.SkipMacro();
    } else {
      // Not shown: an unquoted password with a blank in it lands here.
      return fail(line, "an unknown word");
    }
  }
  // Next also returns false on a broken quote, which ends the loop above; broken tells that case
  // apart from the end of the text.
  if (broken) return fail(words.line(), "a quoted word without its closing quote");
  return true;
}

const NetrcEntry* FindNetrcEntry(const std::vector<NetrcEntry>& entries, std::string_view host,
                                 std::string_view user) {
  const std::string name = Lower(host);
  // With a user given, an entry without a login never fits, since an empty optional equals no
  // string.
  auto fits = [&](const NetrcEntry& e) { return user.empty() || e.login == user; };
  // With entries "machine a.test login x" and "default login y", host A.TEST and user y pass over
  // the first here and get the default entry below.
  for (const NetrcEntry& e : entries) {
    if (!e.machine.empty() && e.machine == name && fits(e)) return &e;
  }
  for (const NetrcEntry& e : entries) {
    if (e.machine.empty() && fits(e)) return &e;
  }
  return nullptr;
}

}  // namespace zorvane::cli
