// The command line of a run as text that can be pasted back into a shell and
// gives the same arguments: for cmd.exe on Windows (and the C runtime's, or
// CommandLineToArgvW's, reading of it), for a POSIX shell elsewhere.
#pragma once

#include <string>
#include <vector>

namespace qel::trace {

enum class Shell { kPosix, kCmd };

// The shell of the platform the tool was built for.
#ifdef _WIN32
inline constexpr Shell kNativeShell = Shell::kCmd;
#else
inline constexpr Shell kNativeShell = Shell::kPosix;
#endif

// One argument quoted for `shell`: as it is when it needs no quotes.
//   POSIX: single quotes, a ' inside written '\'' (POSIX.1-2017, 2.2.2).
//   cmd:   double quotes, a " inside written \", the backslashes before a "
//          and at the end doubled (how CommandLineToArgvW reads them back);
//          cmd's own ^ & | < > ( ) are then inside quotes, where cmd leaves
//          them alone.  A %NAME% of a variable that is set would still be
//          expanded by cmd: no quoting prevents that.
std::string QuotedArgument(const std::string& argument, Shell shell);

// The arguments, program first, each quoted as needed, joined by spaces.
std::string CommandLineText(const std::vector<std::string>& arguments, Shell shell = kNativeShell);

// "cmd" or "posix-sh", as summary.json names the shell.
const char* ShellName(Shell shell);

}  // namespace qel::trace
