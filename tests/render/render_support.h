// Helpers of the velmo-render tests: the program run in-process with its output captured,
// files written and read back, and a snapshot of a folder's names and contents.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "inputs/wav_reader.h"
#include "velmo_render.h"

struct result {
  int status;
  std::string out, err;
};

inline std::string read_all(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    s.append(buffer, n);
  return s;
}

// Tests run in parallel processes in one folder, so each captures into files of its own.
inline result run(const std::vector<std::string>& args) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  std::replace(name.begin(), name.end(), '/', '_');  // a parameterised test's name has slashes
  std::FILE* out = open_file(name + ".stdout", "w+b");
  std::FILE* err = open_file(name + ".stderr", "w+b");
  const int status = run_velmo_render(args, out, err);
  result r{status, read_all(out), read_all(err)};
  std::fclose(out);
  std::fclose(err);
  return r;
}

inline bool exists(const std::string& path) {
  std::FILE* f = open_file(path, "rb");
  if (f != nullptr)
    std::fclose(f);
  return f != nullptr;
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = open_file(path, "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline void write_doubles(const std::string& path, const std::vector<double>& v) {
  write_bytes(path,
              std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double)));
}

inline std::string read_file(const std::string& path) {
  std::string s;
  std::FILE* f = open_file(path, "rb");
  if (f == nullptr)
    return s;
  s = read_all(f);
  std::fclose(f);
  return s;
}

// The samples of a .wav (through the program's own reader) or .f64 file.
inline std::vector<double> read_doubles(const std::string& path) {
  std::vector<double> v;
  if (file_extension(path) == ".wav") {
    wav_reader reader;
    std::string error;
    EXPECT_TRUE(reader.open(path, path, error)) << error;
    v.resize(reader.info().frames);
    size_t got = 0;
    EXPECT_TRUE(reader.read(v.data(), v.size(), got, error)) << error;
    EXPECT_EQ(got, v.size());
    return v;
  }
  const std::string bytes = read_file(path);
  v.resize(bytes.size() / sizeof(double));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(double));
  return v;
}

// Every file of a folder by name, with its contents.
inline std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    files[name] = e.is_directory() ? "<folder>" : read_file(folder + "/" + name);
  }
  return files;
}

// A fresh, empty folder for one test.
inline std::string fresh_folder(const std::string& name) {
  std::filesystem::remove_all(name);
  std::filesystem::create_directory(name);
  return name;
}
