// velmo-render's entry: hands the command line, as UTF-8, to run_velmo_render.
#include <cstdio>
#include <string>
#include <vector>

#include "velmo_render.h"

#ifdef _WIN32
// windows.h comes first: shellapi.h relies on its definitions.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "utf8.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  // The wide command line carries every character of a path; the narrow one would not.
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i)
    args.push_back(narrow_utf8(wide[i]));
  LocalFree(wide);
  // Plain line ends on both systems.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#else
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
#endif
  return run_velmo_render(args, stdout, stderr);
}
