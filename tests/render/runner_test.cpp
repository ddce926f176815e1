// velmo-render's handling of its module runner: a runner that ends, is killed, hangs past the
// bound or answers what no runner sends fails the run with one line naming what happened, and
// nothing is published; the real runner's own failures arrive as its one line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "render_support.h"
#include "velmo_render.h"

namespace {

TEST(Runner, EachWayARunnerFailsIsOneLineAndPublishesNothing) {
  const struct {
    const char* way;
    std::string message;
  } rows[] = {
      {"exits",
       "the module runner ended before answering (exit status 7): fake runner: the module is "
       "gone"},
      {"killed", "the module runner ended before answering (killed by signal 9 (Killed))"},
      {"hangs", "the module runner did not answer within 1 s"},
      {"huge",
       "the module runner answered with a record of 4294967295 bytes, which no runner "
       "sends"},
      {"unknown_status", "the module runner answered with a record that no runner sends"},
      {"cut_short", "the module runner ended in the middle of an answer (exit status 0)"},
      {"failure_with_two_lines", "the module runner answered with a malformed failure record"},
      {"short_creation", "the module runner answered the creation with a malformed record"},
  };
  setenv("VELMO_RENDER_RUNNER", VELMO_FAKE_RUNNER, 1);
  setenv("VELMO_RENDER_RUNNER_TIMEOUT", "1", 1);
  const std::string folder = fresh_folder("fake_runner");
  write_bytes(folder + "/out.wav", "old output");
  const auto before = snapshot(folder);
  for (const auto& row : rows) {
    setenv("VELMO_FAKE_RUNNER", row.way, 1);
    const result r = run({"0.25", "0.75", "-o", folder + "/out.wav", "--plot", folder + "/p.svg"});
    EXPECT_EQ(r.status, 1) << row.way;
    // "exit status 0" or the kill may be seen before or after the runner is gone.
    EXPECT_EQ(r.err, "velmo-render: error: " + row.message + "\n") << row.way;
    EXPECT_EQ(snapshot(folder), before) << row.way;
  }
}

// The runner starts with its standard streams alone, whatever this program holds open: a
// descriptor it inherited, a pipe, the input it reads.
TEST(Runner, StartsWithItsStandardStreamsAlone) {
  int inherited[2];
  ASSERT_EQ(pipe(inherited), 0);  // as a caller's pipe, not close-on-exec
  const std::string folder = fresh_folder("runner_descriptors");
  write_bytes(folder + "/in.f64", std::string(48000 * 8, '\0'));
  setenv("VELMO_RENDER_RUNNER", VELMO_FAKE_RUNNER, 1);
  setenv("VELMO_FAKE_RUNNER", "descriptors", 1);
  const result r = run({"--in0", folder + "/in.f64", "-o", folder + "/out.f64"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "velmo-render: error: the module runner ended before answering (exit status 7): fake "
            "runner: started with descriptors 0, 1, 2, 255\n");
  close(inherited[0]);
  close(inherited[1]);
}

// The headers of a Windows module: the DOS header pointing at the PE header, its machine and
// flags, and the optional header's magic.
std::string module_header(uint16_t machine, uint16_t magic, uint16_t flags) {
  std::string bytes(0x40 + 26, '\0');
  const auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
      bytes[at + i] = static_cast<char>(v >> (8 * i));
  };
  bytes[0] = 'M';
  bytes[1] = 'Z';
  put(0x3C, 0x40, 4);
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  put(0x44, machine, 2);
  put(0x40 + 22, flags, 2);
  put(0x40 + 24, magic, 2);
  return bytes;
}

// A file that is not a 64-bit Windows module is named as such before any runner starts.
TEST(Runner, AModuleFileIsCheckedByItsHeadersFirst) {
  const struct {
    const char* what;
    std::string bytes, message;
  } rows[] = {
      {"text", "root:x:0:0:root:/root:/bin/bash\n",
       "is not a Windows module (it has no MZ header)"},
      {"empty", "", "is not a Windows module (it has no MZ header)"},
      {"no PE header", "MZ" + std::string(0x3A, '\0') + std::string("\x40\0\0\0", 4) + "XX",
       "is not a Windows module (it has no PE header)"},
      {"PE header past the end", module_header(0x8664, 0x20B, 0x2000).substr(0, 0x50),
       "is not a Windows module (it has no PE header)"},
      {"32-bit", module_header(0x14C, 0x10B, 0x2102),
       "is a Windows module for another processor (32-bit, machine 0x014C), not a 64-bit x86-64 "
       "one"},
      {"ARM64", module_header(0xAA64, 0x20B, 0x2022),
       "is a Windows module for another processor (64-bit, machine 0xAA64), not a 64-bit x86-64 "
       "one"},
      {"program", module_header(0x8664, 0x20B, 0x0022),
       "is a Windows program, not a module (a DLL)"},
  };
  const std::string folder = fresh_folder("module_headers");
  // A runner that would fail otherwise: the check comes before it starts.
  setenv("VELMO_RENDER_RUNNER", VELMO_FAKE_RUNNER, 1);
  setenv("VELMO_FAKE_RUNNER", "exits", 1);
  for (const auto& row : rows) {
    write_bytes(folder + "/m.qext64", row.bytes);
    const result r = run({"--module", folder + "/m.qext64", "-o", folder + "/out.f64"});
    EXPECT_EQ(r.status, 2) << row.what;
    EXPECT_EQ(r.err, "velmo-render: error: --module " + folder + "/m.qext64: " + row.message + "\n")
        << row.what;
  }
  EXPECT_EQ(snapshot(folder).size(), 1u);
}

TEST(Runner, TheRunnersOwnFailureIsItsOneLine) {
  const std::string folder = fresh_folder("runner_failure");
  write_bytes(folder + "/some.qext64", module_header(0x8664, 0x20B, 0x2022));
  const result r = run({"--module", folder + "/some.qext64", "-o", folder + "/out.f64"});
  EXPECT_EQ(r.status, 2);  // a module the runner refuses is a bad request, as a missing one
  EXPECT_EQ(r.err, "velmo-render: error: --module " + folder +
                       "/some.qext64: this runner has the module linked in; loading a module "
                       "file needs the Windows runner (scripts/velmo-render)\n");
  EXPECT_EQ(snapshot(folder).size(), 1u);
  const result missing = run({"--module", folder + "/none.qext64", "-o", folder + "/out.f64"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "velmo-render: error: --module " + folder +
                             "/none.qext64: cannot open: No such file or directory\n");
  const result folder_module = run({"--module", folder, "-o", folder + "/out.f64"});
  EXPECT_EQ(folder_module.err,
            "velmo-render: error: --module " + folder + ": is a folder, not a module file\n");
  setenv("VELMO_RENDER_RUNNER", (folder + "/no-runner").c_str(), 1);
  const result no_runner = run({"-o", folder + "/out.f64"});
  EXPECT_EQ(no_runner.status, 1);
  EXPECT_EQ(no_runner.err, "velmo-render: error: the module runner " + folder +
                               "/no-runner cannot be started: No such file or directory\n");
  EXPECT_EQ(snapshot(folder).size(), 1u);
}

// A pseudo-terminal: the program writes to `terminal`, the test reads what it shows from
// `master`.
struct pseudo_terminal {
  int master = -1;
  std::FILE* terminal = nullptr;
  ~pseudo_terminal() {
    if (terminal != nullptr) {
      std::fclose(terminal);
    }
    if (master >= 0) {
      close(master);
    }
  }
};

void open_terminal(pseudo_terminal& t) {
  t.master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(t.master, 0);
  ASSERT_EQ(grantpt(t.master), 0);
  ASSERT_EQ(unlockpt(t.master), 0);
  t.terminal = std::fopen(ptsname(t.master), "w");
  ASSERT_NE(t.terminal, nullptr);
}

// A WAV stream is never written to a terminal: refused in one line before anything renders.
TEST(Streams, StandardOutputOnATerminalIsRefused) {
  pseudo_terminal t;
  ASSERT_NO_FATAL_FAILURE(open_terminal(t));
  std::FILE* err = std::tmpfile();
  const int status = run_velmo_render({"--frames", "10", "-o", "-"}, t.terminal, err);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(read_all(err),
            "velmo-render: error: -o -: standard output is a terminal; send the WAV stream to a "
            "pipe or a file, or name a file with -o\n");
  std::fclose(err);
}

// The launcher's notice (a first run setting up Wine) is shown at once on a terminal, and
// nowhere else; it is never taken for the runner's failure line.
TEST(Runner, ANoticeOfTheLauncherShowsOnATerminalAlone) {
  setenv("VELMO_RENDER_RUNNER", VELMO_FAKE_RUNNER, 1);
  setenv("VELMO_FAKE_RUNNER", "notice_then_exits", 1);
  const std::string failure =
      "velmo-render: error: the module runner ended before answering (exit status 7): fake "
      "runner: the module is gone\n";
  const result r = run({"--frames", "10", "-n"});
  EXPECT_EQ(r.err, failure);
  pseudo_terminal t;
  ASSERT_NO_FATAL_FAILURE(open_terminal(t));
  std::FILE* out = std::tmpfile();
  EXPECT_EQ(run_velmo_render({"--frames", "10", "-n"}, out, t.terminal), 1);
  std::fclose(t.terminal);
  t.terminal = nullptr;
  std::string shown;
  char buffer[1024];
  for (ssize_t n; (n = read(t.master, buffer, sizeof buffer)) > 0 && shown.size() < 4096;) {
    shown.append(buffer, static_cast<size_t>(n));
    if (shown.find("gone") != std::string::npos)
      break;
  }
  // The terminal turns each line's end into a carriage return and a line feed.
  EXPECT_EQ(shown,
            "velmo-render: setting up, once\r\n" + failure.substr(0, failure.size() - 1) + "\r\n");
  std::fclose(out);
}

}  // namespace
