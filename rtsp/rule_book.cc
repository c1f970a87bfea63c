/*
 * Evaluates a stream's rule book, a list of ';'-ended rules, to find which rules hold for fixed
 * values of Bandwidth and OldPNMPlayer. Lexer turns the text into tokens on demand. Evaluator
 * keeps one token of look-ahead in cur_ and parses by recursive descent. A rule is either '#' with
 * a condition followed by comma-separated assignments, or assignments alone, which always match.
 * Assignments are checked for form only, and their values are ignored. The first error ends the
 * whole evaluation with no matching list.
 */
#include "rtsp/rule_book.h"

#include <cctype>

namespace zorvane {

namespace {

enum class Tok { kEnd, kNumber, kText, kName, kHash, kDollar, kOpen, kClose, kComma, kSemicolon,
                 kAnd, kOr, kEqual, kLess, kLessEqual, kGreater, kGreaterEqual, kBad };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;
  long long number = 0;
};

// Nesting deeper than this is refused rather than risking the stack.
constexpr int kMaxDepth = 64;
// Fifteen decimal digits stay inside the range of long long, so std::stoll on a number token never
// throws.
constexpr size_t kMaxDigits = 15;

bool NameByte(char c) {
  // Besides letters and digits, the bytes between 'Z' and 'a' ([, \, ], ^, _ and `) may form
  // names.
  return std::isalnum(static_cast<unsigned char>(c)) || (c > 'Z' && c < 'a');
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  Token Next() {
    for (;;) {
      while (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) <= ' ') ++i_;
      // A backslash in front of a token is an escape left over from quoting.
      if (i_ < s_.size() && s_[i_] == '\\') {
        ++i_;
        continue;
      }
      break;
    }
    Token t;
    if (i_ >= s_.size()) return t;
    char c = s_[i_];
    auto one = [&](Tok k) {
      ++i_;
      t.kind = k;
      return t;
    };
    auto oneOrTwo = [&](char second, Tok single, Tok twice) {
      ++i_;
      t.kind = single;
      if (i_ < s_.size() && s_[i_] == second) {
        ++i_;
        t.kind = twice;
      }
      return t;
    };
    switch (c) {
      case '#': return one(Tok::kHash);
      case '$': return one(Tok::kDollar);
      case '(': return one(Tok::kOpen);
      case ')': return one(Tok::kClose);
      case ',': return one(Tok::kComma);
      case ';': return one(Tok::kSemicolon);
      // '&&', '||' and '==' become the same tokens as their single-character forms.
      case '&': return oneOrTwo('&', Tok::kAnd, Tok::kAnd);
      case '|': return oneOrTwo('|', Tok::kOr, Tok::kOr);
      case '=': return oneOrTwo('=', Tok::kEqual, Tok::kEqual);
      case '<': return oneOrTwo('=', Tok::kLess, Tok::kLessEqual);
      case '>': return oneOrTwo('=', Tok::kGreater, Tok::kGreaterEqual);
      case '"': {
        // A quoted text ends at the next double quote, with no escapes; an unclosed quote is a bad
        // token.
        size_t close = s_.find('"', i_ + 1);
        if (close == std::string_view::npos) return one(Tok::kBad);
        t.kind = Tok::kText;
        t.text = std::string(s_.substr(i_ + 1, close - i_ - 1));
        i_ = close + 1;
        return t;
      }
      default: break;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t start = i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
      if (i_ - start > kMaxDigits) {
        t.kind = Tok::kBad;
        return t;
      }
      t.kind = Tok::kNumber;
      t.text = std::string(s_.substr(start, i_ - start));
      t.number = std::stoll(t.text);
      return t;
    }
    if (NameByte(c)) {
      size_t start = i_;
      while (i_ < s_.size() && NameByte(s_[i_])) ++i_;
      t.kind = Tok::kName;
      t.text = std::string(s_.substr(start, i_ - start));
      return t;
    }
    // Any other byte is a bad token, which no parse step accepts.
    t.kind = Tok::kBad;
    t.text = std::string(1, c);
    return t;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

class Evaluator {
 public:
  // Reads the first token, so cur_ always holds the next unconsumed one.
  explicit Evaluator(std::string_view book) : lexer_(book) { Advance(); }

  RuleBookResult Run() {
    RuleBookResult result;
    int rule = 0;
    // Rules are numbered by position from 0. Example: '#($Bandwidth >= 20000), x=1; #($Bandwidth <
    // 20000), x=2; y=3;' gives matching {0, 2} with Bandwidth at kRuleBandwidth.
    while (cur_.kind != Tok::kEnd) {
      bool matches = true;
      if (cur_.kind == Tok::kHash) {
        Advance();
        long long value = 0;
        if (!Condition(0, &value)) return Fail();
        matches = value != 0;
        while (cur_.kind == Tok::kComma) {
          Advance();
          if (!Assignment()) return Fail();
        }
      } else {
        if (!Assignment()) return Fail();
        while (cur_.kind == Tok::kComma) {
          Advance();
          if (!Assignment()) return Fail();
        }
      }
      if (cur_.kind != Tok::kSemicolon) {
        // An error already set by a deeper step is kept rather than replaced.
        if (error_.empty()) error_ = "rule " + std::to_string(rule) + " does not end with ';'";
        return Fail();
      }
      Advance();
      if (matches) result.matching.push_back(rule);
      ++rule;
    }
    result.ok = true;
    return result;
  }

 private:
  void Advance() { cur_ = lexer_.Next(); }

  RuleBookResult Fail() {
    RuleBookResult r;
    // Steps that fail without setting error_, such as a malformed assignment or a missing ')',
    // report "unexpected token".
    r.error = error_.empty() ? "unexpected token" : error_;
    return r;
  }

  // Accepts name = number, name or text, and discards the value.
  bool Assignment() {
    if (cur_.kind != Tok::kName) return false;
    Advance();
    if (cur_.kind != Tok::kEqual) return false;
    Advance();
    if (cur_.kind != Tok::kNumber && cur_.kind != Tok::kName && cur_.kind != Tok::kText) {
      return false;
    }
    Advance();
    return true;
  }

  // Comparisons joined by and/or, left to right, equal precedence.
  bool Condition(int depth, long long* value) {
    // Depth grows only through parentheses, so 64 nested levels are accepted and the 65th is
    // refused.
    if (depth > kMaxDepth) {
      error_ = "nested too deep";
      return false;
    }
    if (!Comparison(depth, value)) return false;
    while (cur_.kind == Tok::kAnd || cur_.kind == Tok::kOr) {
      // There is no precedence between the two: '1 || 0 && 0' is (1 || 0) && 0, which is 0.
      // Results are always 0 or 1.
      Tok op = cur_.kind;
      Advance();
      long long right = 0;
      if (!Comparison(depth, &right)) return false;
      *value = op == Tok::kAnd ? (*value != 0 && right != 0) : (*value != 0 || right != 0);
    }
    return true;
  }

  bool Comparison(int depth, long long* value) {
    if (!Operand(depth, value)) return false;
    // Comparisons chain left to right on the previous result: '3 > 2 > 1' becomes 1 > 1, which is
    // 0.
    for (;;) {
      Tok op = cur_.kind;
      if (op != Tok::kEqual && op != Tok::kLess && op != Tok::kLessEqual &&
          op != Tok::kGreater && op != Tok::kGreaterEqual) {
        return true;
      }
      Advance();
      long long right = 0;
      if (!Operand(depth, &right)) return false;
      switch (op) {
        case Tok::kEqual: *value = *value == right; break;
        case Tok::kLess: *value = *value < right; break;
        case Tok::kLessEqual: *value = *value <= right; break;
        case Tok::kGreater: *value = *value > right; break;
        default: *value = *value >= right; break;
      }
    }
  }

  bool Operand(int depth, long long* value) {
    switch (cur_.kind) {
      case Tok::kNumber:
        *value = cur_.number;
        Advance();
        return true;
      case Tok::kDollar:
        Advance();
        if (cur_.kind != Tok::kName) return false;
        // Only these two variables are known, and each gives its fixed constant.
        if (cur_.text == "Bandwidth") {
          *value = kRuleBandwidth;
        } else if (cur_.text == "OldPNMPlayer") {
          *value = kRuleOldPnmPlayer;
        } else {
          error_ = "unknown variable $" + cur_.text;
          return false;
        }
        Advance();
        return true;
      case Tok::kOpen:
        Advance();
        // A parenthesised condition serves as an operand with its 0 or 1 value.
        if (!Condition(depth + 1, value)) return false;
        if (cur_.kind != Tok::kClose) return false;
        Advance();
        return true;
      default: return false;
    }
  }

  Lexer lexer_;
  Token cur_;
  std::string error_;
};

}  // namespace

RuleBookResult EvaluateRuleBook(std::string_view book) { return Evaluator(book).Run(); }

}  // namespace zorvane
