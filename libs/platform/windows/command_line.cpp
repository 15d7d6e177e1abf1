#include "command_line.hpp"

#include "wide.hpp"

namespace gridlune::platform::windows {

namespace {

// Backslashes are literal except in runs before a '"': those runs are doubled, and the quote
// itself is escaped, so the parser's "2n backslashes + quote" rule gives back the original.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
      line += L'"';
    } else {
      line.append(backslashes, L'\\');
      line += arg[i];
    }
  }
  line += L'"';
}

} // namespace

std::wstring command_line(const std::filesystem::path& program,
                          const std::vector<std::string>& args) {
  std::wstring line;
  append_quoted(line, program.wstring());
  for (const auto& a : args) {
    line += L' ';
    append_quoted(line, widen(a));
  }
  return line;
}

} // namespace gridlune::platform::windows
