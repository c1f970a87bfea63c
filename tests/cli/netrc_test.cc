// The .netrc reader and the choice of an entry for a host and user: a table
// of files, each with what is taken or the line that is refused.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/netrc.h"

namespace zorvane::cli {
namespace {

// One row of the table: a .netrc text, the host and user asked for, and either the entry expected
// or part of the error expected.
struct NetrcCase {
  const char* name;
  std::string text;
  std::string host;
  std::string user;  // the login given by the user; empty: none
  // What the chosen entry holds; nullopt: no entry (or the text is refused).
  std::optional<std::string> login;
  // nullopt while login is set means an entry with no password, as in LoginWithoutPassword.
  std::optional<std::string> password;
  std::string errorHas;  // non-empty: the text is refused with this
  // Line on which the chosen entry's machine or default word stands; 0 leaves it unchecked.
  int line = 0;          // of the chosen entry
};

// gtest calls this to print a parameter, so a failing case shows its name instead of the whole
// text with its passwords.
void PrintTo(const NetrcCase& c, std::ostream* os) { *os << c.name; }

class NetrcTest : public ::testing::TestWithParam<NetrcCase> {};

// For refused text, parsing returns false, the message holds errorHas, and entries is left empty
// even when earlier lines were read. In UnknownWordNotShown the password s3cr is followed by the
// stray word, and neither may appear in the message. Otherwise the entry for host and user is
// looked up.
TEST_P(NetrcTest, ChoosesTheEntry) {
  const NetrcCase& c = GetParam();
  std::vector<NetrcEntry> entries;
  std::string error;
  const bool parsed = ParseNetrc(c.text, &entries, &error);
  if (!c.errorHas.empty()) {
    EXPECT_FALSE(parsed);
    EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
    // No password in a message, whatever broke.
    EXPECT_EQ(error.find("s3cr"), std::string::npos) << error;
    EXPECT_TRUE(entries.empty());
    return;
  }
  ASSERT_TRUE(parsed) << error;
  // FindNetrcEntry gives a pointer into entries, or nullptr when no entry fits.
  const NetrcEntry* e = FindNetrcEntry(entries, c.host, c.user);
  // A row expecting neither login nor password expects no entry at all.
  if (!c.login && !c.password) {
    EXPECT_EQ(e, nullptr);
    return;
  }
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->login, c.login);
  EXPECT_EQ(e->password, c.password);
  if (c.line != 0) {
    EXPECT_EQ(e->line, c.line);
  }
}

// Host names match in any case. With two entries for a host the first wins, unless the user's own
// login picks the other, and a login that is given but absent finds nothing. default serves only
// hosts without a machine entry, wherever it stands. account values are skipped, and a macdef body
// is skipped up to the empty line, so the login and password inside it do not count and the
// password after it joins the a.test entry. Quotes take blanks and backslash escapes, and CRLF
// lines read like LF lines.
INSTANTIATE_TEST_SUITE_P(
    Files, NetrcTest,
    ::testing::Values(
        NetrcCase{"OneLine", "machine files.test login ann password s3cret\n", "files.test", "",
                  "ann", "s3cret"},
        NetrcCase{"HostInAnyCase", "machine Files.TEST login ann password s3cret", "FILES.test",
                  "", "ann", "s3cret"},
        NetrcCase{"OtherHostNoEntry", "machine files.test login ann password s3cret",
                  "other.test", "", std::nullopt, std::nullopt},
        NetrcCase{"SpreadOverLines",
                  "machine a.test\n  login ann\n  password s3cret\n\nmachine b.test\n  login bob\n"
                  "  password s3cr-b\n",
                  "b.test", "", "bob", "s3cr-b", "", 5},
        NetrcCase{"FirstOfTwoEntriesOfAHost",
                  "machine a.test login one password s3cr1\nmachine a.test login two password "
                  "s3cr2\n",
                  "a.test", "", "one", "s3cr1", "", 1},
        NetrcCase{"UsersOwnLoginPicksItsEntry",
                  "machine a.test login one password s3cr1\nmachine a.test login two password "
                  "s3cr2\n",
                  "a.test", "two", "two", "s3cr2", "", 2},
        NetrcCase{"UsersLoginNotThere", "machine a.test login one password s3cr1\n", "a.test",
                  "other", std::nullopt, std::nullopt},
        NetrcCase{"DefaultForOtherHosts",
                  "machine a.test login one password s3cr1\ndefault login anonymous password "
                  "me@home\n",
                  "b.test", "", "anonymous", "me@home", "", 2},
        NetrcCase{"MachineBeforeDefault",
                  "default login anonymous password me@home\nmachine a.test login one password "
                  "s3cr1\n",
                  "a.test", "", "one", "s3cr1"},
        NetrcCase{"AccountSkipped", "machine a.test login ann account acct1 password s3cret",
                  "a.test", "", "ann", "s3cret"},
        NetrcCase{"MacroSkippedToTheEmptyLine",
                  "machine a.test login ann\nmacdef init\ncd /pub\nlogin x\npassword y\n\n"
                  "password s3cret\n",
                  "a.test", "", "ann", "s3cret"},
        NetrcCase{"MacroAtTheEnd", "machine a.test login ann password s3cret\nmacdef m\nbin\n",
                  "a.test", "", "ann", "s3cret"},
        NetrcCase{"Comments",
                  "# my hosts\nmachine a.test # the mirror\n login ann password s3cret # yes\n",
                  "a.test", "", "ann", "s3cret"},
        NetrcCase{"QuotedWithBlanksAndEscapes",
                  "machine a.test login \"ann b\" password \"s3c \\\"r\\\\et\"", "a.test", "",
                  "ann b", "s3c \"r\\et"},
        NetrcCase{"CrLfLines", "machine a.test\r\nlogin ann\r\npassword s3cret\r\n", "a.test", "",
                  "ann", "s3cret"},
        NetrcCase{"LoginWithoutPassword", "machine a.test login ann", "a.test", "", "ann",
                  std::nullopt},
        NetrcCase{"EmptyFile", "", "a.test", "", std::nullopt, std::nullopt},
        // Refused, with the line and without the password.
        NetrcCase{"PasswordWithoutValue", "machine a.test login ann\npassword", "a.test", "",
                  std::nullopt, std::nullopt, "line 2: password without its value"},
        NetrcCase{"UnknownWordNotShown", "machine a.test login ann password s3cr et\n", "a.test",
                  "", std::nullopt, std::nullopt, "line 1: an unknown word"},
        NetrcCase{"LoginBeforeMachine", "login ann password s3cret", "a.test", "", std::nullopt,
                  std::nullopt, "line 1: login before any machine or default"},
        NetrcCase{"UnclosedQuote", "machine a.test\nlogin ann password \"s3cret\n", "a.test", "",
                  std::nullopt, std::nullopt, "without its closing quote"},
        // A line break in a password would end the FTP PASS line early.
        NetrcCase{"EscapedLineBreakInPassword",
                  "machine a.test login ann password \"s3cr\\r\\nDELE x\"", "a.test", "",
                  std::nullopt, std::nullopt, "line 1: a password with a control character"},
        NetrcCase{"ControlCharacterInLogin", "machine a.test login \"a\\tb\"", "a.test", "",
                  std::nullopt, std::nullopt, "a login with a control character"},
        NetrcCase{"EmptyMachineName", "machine \"\" login ann", "a.test", "", std::nullopt,
                  std::nullopt, "an empty machine name"},
        NetrcCase{"TooLarge", std::string(kMaxNetrcSize + 1, ' '), "a.test", "", std::nullopt,
                  std::nullopt, "larger than"}),
    [](const ::testing::TestParamInfo<NetrcCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvane::cli
