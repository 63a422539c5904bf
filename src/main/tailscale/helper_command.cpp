#include "main/tailscale/helper_command.h"

namespace okd::app {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The UTF-8 forms of U+2018 to U+201B share the lead bytes E2 80 and differ
// in the last byte, 98 to 9B.
bool is_typographic_single_quote(std::string_view text, size_t i) {
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
         static_cast<unsigned char>(text[i + 1]) == 0x80 &&
         static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
         static_cast<unsigned char>(text[i + 2]) <= 0x9B;
}

}  // namespace

std::optional<std::string> helper_action_word(std::string_view action) {
  if (action == "enable") return "Enable";
  if (action == "disable") return "Disable";
  if (action == "status") return "Status";
  return std::nullopt;
}

std::string helper_inner_arguments(std::string_view script_path, std::string_view action_word) {
  std::string text = "-NoProfile -ExecutionPolicy Bypass -File \"";
  text += script_path;
  text += "\" -Action ";
  text += action_word;
  text += " -Pause";
  return text;
}

std::string powershell_single_quote_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
    } else if (is_typographic_single_quote(text, i)) {
      std::string_view quote = text.substr(i, 3);
      out += quote;
      out += quote;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string helper_command_text(std::string_view script_path, std::string_view action_word) {
  return "Start-Process powershell.exe -Verb RunAs -ArgumentList '" +
         powershell_single_quote_escape(helper_inner_arguments(script_path, action_word)) + "'";
}

std::vector<std::string> helper_arguments(std::string_view script_path,
                                          std::string_view action_word) {
  return {"-NoProfile", "-Command", helper_command_text(script_path, action_word)};
}

std::string windows_quote_argument(std::string_view arg) {
  const bool enclose = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out += c;
    backslashes = 0;
  }
  if (enclose) {
    out.append(backslashes * 2, '\\');
    out += '"';
  } else {
    out.append(backslashes, '\\');
  }
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = "\"";
  line += program;
  line += '"';
  for (const std::string& arg : args) {
    line += ' ';
    line += windows_quote_argument(arg);
  }
  return line;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead == 0xE0) {
      need = 2, lo = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      need = 2;
    } else if (lead == 0xED) {
      need = 2, hi = 0x9F;  // no surrogates
    } else if (lead == 0xF0) {
      need = 3, lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      need = 3;
    } else if (lead == 0xF4) {
      need = 3, hi = 0x8F;  // nothing above U+10FFFF
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    int got = 0;
    while (got < need && j < n) {
      const unsigned char b = static_cast<unsigned char>(bytes[j]);
      if (b < lo || b > hi) break;
      lo = 0x80, hi = 0xBF;
      ++j, ++got;
    }
    if (got == need)
      out.append(bytes.substr(i, j - i));
    else
      out += kReplacement;  // the maximal subpart i..j becomes one U+FFFD
    i = j;
  }
  return out;
}

}  // namespace okd::app
