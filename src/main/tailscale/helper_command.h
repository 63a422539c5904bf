// The texts that start the Tailscale access helper: the action words, the
// PowerShell command and the Windows command line. Pure functions. The POSIX
// start hands the arguments over as a vector, with no command line to parse;
// windows_command_line is the form a Windows start needs, and the tests check
// with it that the arguments survive that parsing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace okd::app {

// "enable", "disable", "status" (exactly) to the script's "Enable",
// "Disable", "Status"; nothing for any other text.
std::optional<std::string> helper_action_word(std::string_view action);

// The arguments of the elevated PowerShell, as one text:
// -NoProfile -ExecutionPolicy Bypass -File "<script>" -Action <word> -Pause
std::string helper_inner_arguments(std::string_view script_path, std::string_view action_word);

// text made fit to stand between single quotes in PowerShell: every single
// quote doubled. PowerShell also closes a single-quoted string on the
// typographic single quotes U+2018 to U+201B, so those are doubled as well.
std::string powershell_single_quote_escape(std::string_view text);

// Start-Process powershell.exe -Verb RunAs -ArgumentList '<inner, escaped>'
std::string helper_command_text(std::string_view script_path, std::string_view action_word);

// The three arguments of the first PowerShell: -NoProfile, -Command, the command text.
std::vector<std::string> helper_arguments(std::string_view script_path,
                                          std::string_view action_word);

// One argument quoted by the Windows convention, so that the child's standard
// argument parsing gives it back unchanged: enclosed in double quotes when it
// is empty or holds a space or a tab; each inner double quote written as \";
// backslashes doubled only where they stand before a double quote, the
// enclosing one included.
std::string windows_quote_argument(std::string_view arg);

// The process command line: the program name in double quotes, then each
// argument quoted, separated by single spaces.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// Bytes as UTF-8 text, each invalid sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace okd::app
