// velmo-render's entry: hands the command line, as the bytes it was given, to run_velmo_render.
#include <cstdio>
#include <string>
#include <vector>

#include "velmo_render.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  return run_velmo_render(args, stdout, stderr);
}
