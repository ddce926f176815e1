// velmo-render's pipeline in-process: creation text typed as a box types it with a warning per
// ignored token, renderings independent of the block split, timed messages in the order given,
// the input files' rate, outputs published whole or not at all, bounded memory, --version and
// the module found by any path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "command_line/creation.h"
#include "outputs/commit.h"
#include "render_support.h"
#include "shaper.h"
#include "signals.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void expect_same_samples(const std::vector<double>& got, const std::vector<double>& want,
                         const std::string& where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_SAME_DOUBLE(want[i], got[i]) << where << " frame " << i;
}

size_t count_lines(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
    ++n;
  return n;
}

TEST(CreationText, TokensAreTypedAsABoxTypesThem) {
  struct row {
    const char* word;
    host_argument_kind kind;
  };
  const row rows[] = {
      {"16", host_argument_integer},
      {"-3", host_argument_integer},
      {"+7", host_argument_integer},
      {"0.5", host_argument_number},
      {".5", host_argument_number},
      {"5.", host_argument_number},
      {"1e3", host_argument_number},
      {"-2.5E-3", host_argument_number},
      {"99999999999999999999", host_argument_number},  // too wide for an integer
      {"0x10", host_argument_symbol},
      {"1e", host_argument_symbol},
      {"0.5x", host_argument_symbol},
      {"inf", host_argument_symbol},
      {"nan", host_argument_symbol},
      {"-", host_argument_symbol},
      {"@hi", host_argument_symbol},
      {"1.2.3", host_argument_symbol},
  };
  for (const row& r : rows) {
    const creation_text c = type_creation_text({r.word});
    ASSERT_EQ(c.tokens.size(), 1u);
    EXPECT_EQ(c.tokens[0].kind, r.kind) << r.word;
  }
  EXPECT_EQ(type_creation_text({"16"}).tokens[0].integer, 16);
  EXPECT_SAME_DOUBLE(0.5, type_creation_text({"0.5"}).tokens[0].number);
}

// Each ignored token gets one warning line naming it, and the rendering equals the one of the
// same text without it.
TEST(CreationText, EveryIgnoredTokenIsNamedOnceAndChangesNothing) {
  struct row {
    std::vector<std::string> words, same_as;
    const char* named;  // in the one warning line
  };
  const row rows[] = {
      {{"0.25", "0.75", "@HI", "2"}, {"0.25", "0.75"}, "'@HI' is unknown"},
      {{"0.25", "0.75", "@HI", "2", "x"},
       {"0.25", "0.75"},
       "in lower case): it and its values '2', 'x' are ignored"},
      {{"0.25", "0.75", "@Lo"},
       {"0.25", "0.75"},
       "'@Lo' is unknown (the attributes are @hi and "
       "@lo, in lower case): ignored"},
      {{"0.25", "0.75", "@hii", "2"}, {"0.25", "0.75"}, "'@hii' is unknown"},
      {{"0.25", "0.75", "@mid", "0.5"}, {"0.25", "0.75"}, "'@mid' is unknown"},
      {{"0.25", "0.75", "@hi"}, {"0.25", "0.75"}, "'@hi' has no value"},
      {{"0.25", "0.75", "@hi", "@lo", "-1"}, {"0.25", "0.75", "@lo", "-1"}, "'@hi' has no value"},
      {{"0.25", "0.75", "@lo", "1e"}, {"0.25", "0.75"}, "value '1e' is not a number"},
      {{"0.25", "0.75", "@hi", "2", "3"}, {"0.25", "0.75", "@hi", "2"}, "value '3' after"},
      {{"abc", "0.5"}, {"0", "0.5"}, "'abc' is not a number: Point 1"},
      {{"0.5x", "0.75"}, {"0", "0.75"}, "'0.5x' is not a number: Point 1"},
      // Control characters are shown escaped, as in error lines: a terminal is not driven.
      {{"\x1b[31mred", "0.75"}, {"0", "0.75"}, "'\\x1B[31mred' is not a number: Point 1"},
      {{"0.25", "0x10"}, {"0.25", "0"}, "'0x10' is not a number: Point 2"},
      {{"0.25", "0.75", "0.9"}, {"0.25", "0.75"}, "'0.9' after Point 1 and Point 2"},
      // A lone "@" names no attribute: it is a plain symbol, for velmo-render and the host alike.
      {{"@", "0.5"}, {"0", "0.5"}, "'@' is not a number: Point 1"},
  };
  const std::vector<std::string> patch = {"--in0",   "ramp:300", "--frames", "320",
                                          "--block", "32",       "--quiet"};
  for (const row& r : rows) {
    std::vector<std::string> args = r.words, clean = r.same_as;
    args.insert(args.end(), patch.begin(), patch.end());
    clean.insert(clean.end(), patch.begin(), patch.end());
    args.insert(args.end(), {"-o", "typed.f64"});
    clean.insert(clean.end(), {"-o", "clean.f64"});
    const result got = run(args), want = run(clean);
    ASSERT_EQ(got.status, 0) << r.named << got.err;
    ASSERT_EQ(want.status, 0) << want.err;
    EXPECT_EQ(want.err, "") << r.named;
    EXPECT_EQ(count_lines(got.err, "\n"), 1u) << got.err;
    EXPECT_EQ(got.err.rfind("velmo-render: warning: velmo~: ", 0), 0u) << got.err;
    EXPECT_NE(got.err.find(r.named), std::string::npos) << got.err;
    expect_same_samples(read_doubles("typed.f64"), read_doubles("clean.f64"), r.named);
  }
  // Typed as a box types it: "16" is a number (Point 1 above 1), "0x10" a symbol (Point 1 0).
  ASSERT_EQ(run({"16", "--in0", "ramp:300", "--frames", "64", "-o", "sixteen.f64"}).status, 0);
  ASSERT_EQ(run({"0x10", "--in0", "ramp:300", "--frames", "64", "-o", "hex.f64"}).status, 0);
  ASSERT_EQ(run({"0", "--in0", "ramp:300", "--frames", "64", "-o", "zero.f64"}).status, 0);
  expect_same_samples(read_doubles("hex.f64"), read_doubles("zero.f64"), "0x10");
  EXPECT_NE(read_file("sixteen.f64"), read_file("zero.f64"));
}

TEST(Pipeline, RenderingDoesNotDependOnTheBlockSplit) {
  std::mt19937 rng(5);
  write_doubles("split_in1.f64", random_signal(rng, 3000));
  std::vector<double> reference;
  for (const char* block : {"64", "1", "3", "1000", "4096"}) {
    const result r =
        run({"0.3", "0.6", "@lo", "-1", "--in0", "sine:37:0.5:3", "--in1", "split_in1.f64",
             "--frames", "3000", "--block", block, "-o", "split.f64"});
    ASSERT_EQ(r.status, 0) << r.err;
    if (reference.empty())
      reference = read_doubles("split.f64");
    else
      expect_same_samples(read_doubles("split.f64"), reference, std::string("block ") + block);
  }
  EXPECT_EQ(reference.size(), 3000u);
}

TEST(Pipeline, MessagesDueAtOneBlockKeepTheOrderGivenWhateverTheirFrames) {
  // Frames 70 and 100 both wait for the block at 128: the one given last wins, not the one
  // with the later frame.
  struct row {
    std::vector<std::string> messages;
    double after;  // the phase from frame 128 on
  };
  const row rows[] = {
      {{"--float", "0=0.25@70", "--float", "0=0.125@100"}, 0.125},
      {{"--float", "0=0.125@100", "--float", "0=0.25@70"}, 0.25},
  };
  // Point 1 and Point 2 at 0 make the output the fall from hi: 1 - phase.
  for (const row& r : rows) {
    std::vector<std::string> args = {"0",     "0",        "--in0", "none", "--float",
                                     "0=0.5", "--frames", "192",   "-o",   "order_by_frame.f64"};
    args.insert(args.end(), r.messages.begin(), r.messages.end());
    ASSERT_EQ(run(args).status, 0);
    const std::vector<double> got = read_doubles("order_by_frame.f64");
    ASSERT_EQ(got.size(), 192u);
    for (size_t i = 0; i < 128; ++i)
      ASSERT_SAME_DOUBLE(1.0 - 0.5, got[i]) << i;
    for (size_t i = 128; i < 192; ++i)
      ASSERT_SAME_DOUBLE(1.0 - r.after, got[i]) << i;
  }
}

TEST(Pipeline, TheRateIsTheInputFilesRate) {
  ASSERT_EQ(run({"--rate", "44100", "--frames", "441", "-o", "at44.wav"}).status, 0);
  const result r = run({"0.25", "0.75", "--in0", "at44.wav", "-o", "from44.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("velmo-render: 441 frames, 0.01 s at 44100 Hz;"), std::string::npos)
      << r.err;
  wav_reader reader;
  std::string error;
  ASSERT_TRUE(reader.open("from44.wav", "from44.wav", error)) << error;
  EXPECT_EQ(reader.info().rate, 44100u);
  EXPECT_EQ(reader.info().frames, 441u);
  // The same rate given explicitly is no conflict.
  EXPECT_EQ(run({"--rate", "44100", "--in0", "at44.wav", "-o", "again44.wav"}).status, 0);
}

TEST(Commit, TemporariesAreExclusiveUniqueAndBesideTheTarget) {
  const std::string folder = fresh_folder("temporaries");
  write_bytes(folder + "/out.f64", "old");
  temporary_output a, b;
  std::string error;
  ASSERT_TRUE(a.create(folder + "/out.f64", "-o out.f64", error)) << error;
  ASSERT_TRUE(b.create(folder + "/out.f64", "-o out.f64", error)) << error;
  EXPECT_NE(a.temporary_path(), b.temporary_path());
  for (const temporary_output* t : {&a, &b})
    EXPECT_EQ(t->temporary_path().rfind(folder + "/.out.f64.", 0), 0u) << t->temporary_path();
  std::fputs("new", a.file());
  b.discard();
  EXPECT_EQ(snapshot(folder).size(), 2u);  // the target and a's temporary
  ASSERT_TRUE(a.publish(error)) << error;
  EXPECT_EQ(snapshot(folder), (std::map<std::string, std::string>{{"out.f64", "new"}}));

  // A target named near the longest a folder holds still gets a temporary there.
  const std::string longest = folder + "/" + std::string(240, 'n') + ".f64";
  temporary_output near_limit;
  ASSERT_TRUE(near_limit.create(longest, "-o longest.f64", error)) << error;
  ASSERT_TRUE(near_limit.publish(error)) << error;
  EXPECT_TRUE(exists(longest));
  temporary_output missing;
  EXPECT_FALSE(missing.create("no-such-folder/out.f64", "-o no-such-folder/out.f64", error));
  EXPECT_EQ(error.rfind("-o no-such-folder/out.f64: cannot write", 0), 0u) << error;
}

TEST(Commit, FilesThatLookLikeTemporariesAreNeverTouched) {
  const std::string folder = fresh_folder("lookalikes");
  const std::map<std::string, std::string> lookalikes = {
      {"out.f64.partial", "a"},
      {".out.f64.velmo-1-0000000000000000.tmp", "b"},
      {".out.svg.partial", "c"}};
  for (const auto& [name, text] : lookalikes)
    write_bytes(folder + "/" + name, text);
  const result ok =
      run({"--frames", "10", "-o", folder + "/out.f64", "--plot", folder + "/out.svg"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  auto after = snapshot(folder);
  EXPECT_EQ(after.size(), lookalikes.size() + 2);
  for (const auto& [name, text] : lookalikes)
    EXPECT_EQ(after[name], text) << name;
  EXPECT_EQ(after["out.f64"].size(), 80u);
  const result failed = run({"--frames", "10", "--in1", "missing.f64", "-o", folder + "/out.f64"});
  EXPECT_EQ(failed.status, 2);
  EXPECT_EQ(snapshot(folder), after);
}

TEST(Commit, ATargetThatCannotBeWrittenIsRefusedBeforeTheRender) {
  // A folder or a socket where an output goes: refused before the runner starts, nothing
  // changes.
  const std::string folder = fresh_folder("unpublished");
  std::filesystem::create_directory(folder + "/out.f64");
  write_bytes(folder + "/out.svg", "old plot");
  write_bytes(folder + "/kept.f64", "old output");
  const auto before = snapshot(folder);  // without the socket, which a snapshot cannot read
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = folder + "/socket.svg";
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {{"-o", folder + "/out.f64", "--plot", folder + "/out.svg"},
       "-o " + folder + "/out.f64: is a folder, not a file"},
      {{"-o", folder + "/kept.f64", "--plot", socket_path},
       "--plot " + socket_path + ": cannot write: No such device or address"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"--frames", "100"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const result r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velmo-render: error: " + row.message + "\n");
  }
  close(listener);
  std::filesystem::remove(socket_path);
  EXPECT_EQ(snapshot(folder), before);
}

// Whether this file system exchanges two names in one step; the rollback test runs again where
// it cannot (VELMO_EXPECT_NO_EXCHANGE set, with renameat2's flags refused).
bool exchanges_names(const std::string& folder) {
  write_bytes(folder + "/a", "a");
  write_bytes(folder + "/b", "b");
  const bool exchanged = renameat2(AT_FDCWD, (folder + "/a").c_str(), AT_FDCWD,
                                   (folder + "/b").c_str(), RENAME_EXCHANGE) == 0;
  std::filesystem::remove(folder + "/a");
  std::filesystem::remove(folder + "/b");
  return exchanged;
}

TEST(Commit, APublishThatFailsAtTheSecondOutputPutsBackTheFirst) {
  const bool without_exchange = std::getenv("VELMO_EXPECT_NO_EXCHANGE") != nullptr;
  EXPECT_EQ(exchanges_names(fresh_folder("exchange")), !without_exchange);
  // The first target existed, did not, or has a second name (and is written in place, last);
  // the second temporary is gone when the outputs are published, so its rename fails after the
  // first has taken its target.
  enum class first { existed, absent, hard_linked };
  const bool hard_links = std::getenv("VELMO_SHIM_NO_HARD_LINKS") == nullptr;
  for (const first how : {first::existed, first::absent, first::hard_linked}) {
    if (how == first::hard_linked && !hard_links)
      continue;
    const std::string folder = fresh_folder("second");
    if (how != first::absent)
      write_bytes(folder + "/out.f64", "old output");
    if (how == first::hard_linked)
      std::filesystem::create_hard_link(folder + "/out.f64", folder + "/other-name.f64");
    const auto before = snapshot(folder);
    std::string error;
    {
      temporary_output first, second;
      ASSERT_TRUE(first.create(folder + "/out.f64", "-o out.f64", error)) << error;
      ASSERT_TRUE(second.create(folder + "/out.svg", "--plot out.svg", error)) << error;
      EXPECT_EQ(first.in_place(), how == first::hard_linked);
      std::fputs("new output", first.file());
      std::fputs("new plot", second.file());
      ASSERT_TRUE(second.close(error)) << error;
      std::filesystem::remove(second.temporary_path());
      EXPECT_FALSE(publish_all({&first, &second}, error));
      EXPECT_EQ(error, "--plot out.svg: cannot write: No such file or directory");
    }
    EXPECT_EQ(snapshot(folder), before) << static_cast<int>(how);
    // And both published when nothing fails: every name of the first sees its new contents.
    {
      temporary_output first, second;
      ASSERT_TRUE(first.create(folder + "/out.f64", "-o out.f64", error)) << error;
      ASSERT_TRUE(second.create(folder + "/out.svg", "--plot out.svg", error)) << error;
      std::fputs("new output", first.file());
      std::fputs("new plot", second.file());
      EXPECT_TRUE(publish_all({&first, &second}, error)) << error;
    }
    std::map<std::string, std::string> after = {{"out.f64", "new output"}, {"out.svg", "new plot"}};
    if (how == first::hard_linked)
      after["other-name.f64"] = "new output";
    EXPECT_EQ(snapshot(folder), after) << static_cast<int>(how);
  }
}

TEST(Commit, AReplacedFileKeepsItsPermissionBitsAndOwner) {
  const std::string folder = fresh_folder("kept");
  const std::string target = folder + "/out.f64";
  write_bytes(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0604), 0);
  struct stat old {};
  ASSERT_EQ(stat(target.c_str(), &old), 0);
  const result r = run({"--frames", "4", "-q", "-o", target});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat now {};
  ASSERT_EQ(stat(target.c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0604u);
  EXPECT_EQ(now.st_uid, old.st_uid);
  EXPECT_EQ(now.st_gid, old.st_gid);
  EXPECT_NE(now.st_ino, old.st_ino);  // replaced in one step, not written in place
  EXPECT_EQ(read_file(target).size(), 32u);
}

TEST(Pipeline, VersionIsPrinted) {
  const result r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("velmo-render ", 0), 0u) << r.out;
  EXPECT_GT(r.out.size(), std::string("velmo-render \n").size()) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
}

long max_resident_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(Streaming, MemoryDoesNotGrowWithTheLengthOfInputsOrOutput) {
  // 64 MB read from an endless device and 64 MB written: the resident size stays far below.
  std::filesystem::remove("endless.f64");
  std::filesystem::create_symlink("/dev/zero", "endless.f64");
  const long before = max_resident_kb();
  const result r = run({"0.25", "0.75", "--in0", "endless.f64", "--in1", "endless.f64", "--frames",
                        "8000000", "--block", "4096", "-o", "long.f64", "--plot", "long.svg"});
  const long grown = max_resident_kb() - before;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::filesystem::file_size("long.f64"), 64000000u);
  EXPECT_LT(grown, 16 * 1024) << "kB";
  std::filesystem::remove("long.f64");
  // Without a length, an endless input is refused rather than read for ever.
  const result endless = run({"--in0", "endless.f64", "-o", "never.f64"});
  EXPECT_EQ(endless.status, 2);
  EXPECT_NE(endless.err.find("--in0 endless.f64: its length is not known"), std::string::npos);
}

}  // namespace
