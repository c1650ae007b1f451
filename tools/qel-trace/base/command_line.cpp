#include "base/command_line.h"

namespace qel::trace {

namespace {

bool Plain(const std::string& a, Shell shell) {
  if (a.empty()) return false;
  for (const char c : a) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || u >= 0x80) continue;
    // Characters neither shell gives a meaning to in a word; cmd also takes
    // backslashes and a drive's colon, POSIX shells the tilde inside a word.
    const std::string common = "_-+=.,/:@%";
    if (common.find(c) != std::string::npos && !(shell == Shell::kCmd && c == '%')) continue;
    if (shell == Shell::kCmd && c == '\\') continue;
    return false;
  }
  return true;
}

}  // namespace

std::string QuotedArgument(const std::string& a, Shell shell) {
  if (Plain(a, shell)) return a;
  std::string q;
  if (shell == Shell::kPosix) {
    q = "'";
    for (const char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  q = "\"";
  std::size_t backslashes = 0;
  for (const char c : a) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; others
    // stand for themselves.
    q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    q += c;
  }
  q.append(2 * backslashes, '\\');  // before the closing quote
  return q + "\"";
}

std::string CommandLineText(const std::vector<std::string>& arguments, Shell shell) {
  std::string text;
  for (const std::string& a : arguments) {
    if (!text.empty()) text += ' ';
    text += QuotedArgument(a, shell);
  }
  return text;
}

const char* ShellName(Shell shell) { return shell == Shell::kCmd ? "cmd" : "posix-sh"; }

}  // namespace qel::trace
