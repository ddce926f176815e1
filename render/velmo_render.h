// velmo-render: renders a patch around one velmo~ instance through the stand-in host, the
// way the host itself runs the module, and writes the result as sound, numbers or a plot.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Runs the program with its arguments (without the program name), printing to `out` and
// `err`. Returns the exit status: 0 on success, 1 on a failed run, 2 on bad usage.
int run_velmo_render(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
