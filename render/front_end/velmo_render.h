// velmo-render: renders a patch around one velmo~ instance, run by the module runner through
// the stand-in host the way the host itself runs the module, and writes the result as sound,
// numbers or a plot.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Runs the program with its arguments (without the program name). `out` carries --info, --help,
// --version and the WAV stream of -o -; everything else goes to `err`. Returns the exit status,
// one of exit_status or the status of the signal that stopped the run (exit_status.h).
int run_velmo_render(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
