// A child program for the ChildProcess tests: prints its arguments, then echoes each input
// line in upper case until its input ends, then exits with the code of its first argument.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    std::printf("arg:%s\n", argv[i]);
  std::fflush(stdout);
  char line[1024];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    std::string s(line);
    for (auto& c : s)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::fputs(s.c_str(), stdout);
    std::fflush(stdout);
  }
  return argc > 1 ? std::atoi(argv[1]) : 0;
}
