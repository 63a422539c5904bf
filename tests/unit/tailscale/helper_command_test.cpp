#include "main/tailscale/helper_command.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace okd::app {
namespace {

// The child's side of the Windows convention (the C runtime's argument
// parser): the program name up to the closing quote, then arguments split at
// blanks outside quotes, 2n backslashes before a quote giving n and a quote
// toggle, 2n+1 giving n and a literal quote.
std::vector<std::string> parse_windows_command_line(const std::string& line) {
  std::vector<std::string> argv;
  size_t i = 0;
  if (i < line.size() && line[i] == '"') {
    size_t end = line.find('"', 1);
    argv.push_back(line.substr(1, end - 1));
    i = end + 1;
  } else {
    size_t end = line.find_first_of(" \t");
    argv.push_back(line.substr(0, end));
    i = end;
  }
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    argv.push_back(arg);
  }
  return argv;
}

bool starts_single_quote(const std::string& s, size_t i, size_t* len) {
  if (s[i] == '\'') return *len = 1, true;
  if (i + 2 < s.size() && s.compare(i, 2, "\xE2\x80") == 0 &&
      static_cast<unsigned char>(s[i + 2]) >= 0x98 && static_cast<unsigned char>(s[i + 2]) <= 0x9B)
    return *len = 3, true;
  return false;
}

// PowerShell's reading of a single-quoted literal at s[start]: any of the
// five single-quote characters ends it unless the next character is one too,
// in which case that second one is taken literally. Returns the literal's
// value and sets *end past it; nothing when it is not closed.
std::optional<std::string> read_single_quoted(const std::string& s, size_t start, size_t* end) {
  size_t len = 0;
  if (!starts_single_quote(s, start, &len)) return std::nullopt;
  std::string value;
  size_t i = start + len;
  while (i < s.size()) {
    if (starts_single_quote(s, i, &len)) {
      size_t next = 0;
      if (i + len < s.size() && starts_single_quote(s, i + len, &next)) {
        value += s.substr(i + len, next);
        i += len + next;
        continue;
      }
      *end = i + len;
      return value;
    }
    value += s[i++];
  }
  return std::nullopt;
}

TEST(WindowsQuoting, QuotesOnlyWhatTheParserNeeds) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"-NoProfile", "-NoProfile"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\"b", "a\\\"b"},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Program Files\\x", "\"C:\\Program Files\\x\""},  // inner backslashes stay single
      {"C:\\dir\\", "C:\\dir\\"},                            // not enclosed: nothing follows
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},                // before the closing quote
      {"a\\\"b", "a\\\\\\\"b"},                              // one backslash, then a quote
      {"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},                // two backslashes, then a quote
      {"it's", "it's"},
      {"\\\\server\\share", "\\\\server\\share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(windows_quote_argument(c.arg), c.quoted);
  }
}

TEST(WindowsQuoting, CommandLineParsesBackToTheSameArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"-NoProfile", "-Command", "Start-Process x -ArgumentList '-File \"C:\\a b\\s.ps1\"'"},
      {"", "", "x"},
      {"\t", " ", "a \t b"},
      {"\"", "\"\"", "\\\"", "\\\\\"\\"},
      {"end\\", "end with space\\", "end with two\\\\", "C:\\"},
      {"O'Brien", "‘curly’ “double”", "ü ş ğ"},
  };
  for (const auto& args : cases) {
    std::string line = windows_command_line("powershell.exe", args);
    SCOPED_TRACE(line);
    ASSERT_EQ(line.rfind("\"powershell.exe\" ", 0), 0u);
    std::vector<std::string> want = {"powershell.exe"};
    want.insert(want.end(), args.begin(), args.end());
    EXPECT_EQ(parse_windows_command_line(line), want);
  }
}

TEST(HelperAction, OnlyTheThreeLowerCaseWordsMap) {
  EXPECT_EQ(helper_action_word("enable"), "Enable");
  EXPECT_EQ(helper_action_word("disable"), "Disable");
  EXPECT_EQ(helper_action_word("status"), "Status");
  for (const char* bad : {"Enable", " enable", "enable ", "ENABLE", "bogus", "", "enable\n",
                          "Status", "disable -Pause"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(helper_action_word(bad), std::nullopt);
  }
}

TEST(HelperCommandText, BuildsTheFixedTexts) {
  EXPECT_EQ(helper_inner_arguments("C:\\Orvane\\tools\\tailscale-access.ps1", "Enable"),
            "-NoProfile -ExecutionPolicy Bypass -File \"C:\\Orvane\\tools\\tailscale-access.ps1\" "
            "-Action Enable -Pause");
  EXPECT_EQ(helper_command_text("C:\\O'Brien\\tools\\tailscale-access.ps1", "Status"),
            "Start-Process powershell.exe -Verb RunAs -ArgumentList '-NoProfile -ExecutionPolicy "
            "Bypass -File \"C:\\O''Brien\\tools\\tailscale-access.ps1\" -Action Status -Pause'");
  EXPECT_EQ(helper_arguments("/s.ps1", "Disable"),
            (std::vector<std::string>{"-NoProfile", "-Command",
                                      "Start-Process powershell.exe -Verb RunAs -ArgumentList "
                                      "'-NoProfile -ExecutionPolicy Bypass -File \"/s.ps1\" "
                                      "-Action Disable -Pause'"}));
}

TEST(HelperCommandText, SingleQuoteEscapeDoublesEverySingleQuoteCharacter) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"'", "''"},
      {"a''b", "a''''b"},
      {"O\xE2\x80\x98x\xE2\x80\x99y\xE2\x80\x9Az\xE2\x80\x9B",
       "O\xE2\x80\x98\xE2\x80\x98x\xE2\x80\x99\xE2\x80\x99y\xE2\x80\x9A\xE2\x80\x9Az\xE2\x80\x9B"
       "\xE2\x80\x9B"},
      {"\xE2\x80\x9C double \xE2\x80\x9D",
       "\xE2\x80\x9C double \xE2\x80\x9D"},        // not single quotes
      {"$env:TEMP `n $(x)", "$env:TEMP `n $(x)"},  // nothing expands between single quotes
      {"\xE2\x80", "\xE2\x80"},                    // a cut sequence is left alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(powershell_single_quote_escape(c.text), c.escaped);
  }
}

// The whole chain as Windows would run it: the command line parsed by the
// first PowerShell, its single-quoted argument list read back, and that list
// parsed by the elevated PowerShell must name the script and action intact.
TEST(HelperCommandText, ScriptPathReachesTheElevatedPowerShellIntact) {
  const std::vector<std::string> paths = {
      "C:\\Program Files\\Orvane Keth\\tools\\tailscale-access.ps1",
      "C:\\Users\\O'Brien\\Orvane\\tools\\tailscale-access.ps1",
      "C:\\Users\\O\xE2\x80\x99"
      "Brien\\a b\\tools\\tailscale-access.ps1",
      "C:\\Users\\x'; Remove-Item C:\\ -Recurse; '\\tools\\tailscale-access.ps1",
      "C:\\tab\there\\$(whoami)\\tools\\tailscale-access.ps1",
      "C:\\ü\\tools\\tailscale-access.ps1",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::string line = windows_command_line("powershell.exe", helper_arguments(path, "Enable"));
    std::vector<std::string> first = parse_windows_command_line(line);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[1], "-NoProfile");
    EXPECT_EQ(first[2], "-Command");
    const std::string prefix = "Start-Process powershell.exe -Verb RunAs -ArgumentList ";
    ASSERT_EQ(first[3].rfind(prefix, 0), 0u);
    size_t end = 0;
    std::optional<std::string> list = read_single_quoted(first[3], prefix.size(), &end);
    ASSERT_TRUE(list);
    EXPECT_EQ(end, first[3].size()) << "text after the argument list is run as code";
    std::vector<std::string> elevated = parse_windows_command_line("\"powershell.exe\" " + *list);
    EXPECT_EQ(elevated,
              (std::vector<std::string>{"powershell.exe", "-NoProfile", "-ExecutionPolicy",
                                        "Bypass", "-File", path, "-Action", "Enable", "-Pause"}));
  }
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"100.101.102.103", "100.101.102.103"},
      {"ü€😀", "ü€😀"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},  // cut at the end
      {"\xE2\x82"
       "x",
       r + "x"},                            // one replacement for the cut sequence
      {"\xC0\xAF", r + r},                  // overlong lead
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},
      {"\x80\x80", r + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf8_lossy(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace okd::app
