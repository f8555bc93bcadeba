#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lptrec::test {

/// A fresh directory that is the working directory for the object's lifetime.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

struct ProcessResult {
  int status = -1;  // exit status, or -1 if it did not exit normally
  std::string out;
  std::string err;
};

/// Runs `argv` in `dir` with `input` on standard input and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, std::string_view input,
                          const std::filesystem::path& dir);

/// The whole contents of a file; fails the test if it cannot be read.
std::string read_file(const std::filesystem::path& path);

/// The real SPI recordings, or an empty path when they are not beside the project.
std::filesystem::path real_spi_dir();

}  // namespace lptrec::test
