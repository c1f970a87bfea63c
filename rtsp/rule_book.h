// The rule book of a stream (its ASM rules): which of its rules a player with
// our bandwidth subscribes to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

// Values the rule conditions may ask for.
inline constexpr long long kRuleBandwidth = 10485800;
inline constexpr long long kRuleOldPnmPlayer = 0;

struct RuleBookResult {
  bool ok = false;
  std::vector<int> matching;  // numbers of the matching rules, from 0, in order
  std::string error;          // what went wrong, for the log, when !ok
};

// Evaluates the rule book with Bandwidth and OldPNMPlayer. Fails on a book that
// does not parse and on any other variable.
RuleBookResult EvaluateRuleBook(std::string_view book);

}  // namespace zorvane
