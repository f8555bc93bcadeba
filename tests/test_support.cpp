#include "tests/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace lptrec::test {

ScratchDir::ScratchDir() : previous_(std::filesystem::current_path()) {
  std::string templ = (std::filesystem::temp_directory_path() / "lptrec-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = templ;
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// Empty in a native build; the braces hold the emulator's words otherwise.
const std::vector<std::string> kEmulator{LPTREC_EMULATOR};

void drain(int fd, std::string& into) {
  std::array<char, 65536> buf{};
  for (;;) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n > 0) {
      into.append(buf.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                             const std::array<int, 3>& fds) {
  signal(SIGPIPE, SIG_DFL);
  for (int i = 0; i < 3; ++i) {
    dup2(fds[static_cast<std::size_t>(i)], i);
  }
  if (chdir(dir.c_str()) != 0) {
    _exit(126);
  }
  exec_argv(argv);
}

}  // namespace

bool emulated() { return !kEmulator.empty(); }

std::vector<std::string> host_command(std::vector<std::string> argv) {
  if (!argv.empty() && argv[0].starts_with(LPTREC_BINARY_DIR "/")) {
    argv.insert(argv.begin(), kEmulator.begin(), kEmulator.end());
  }
  return argv;
}

ProcessResult run_process(const std::vector<std::string>& command, std::string_view input,
                          const std::filesystem::path& dir) {
  const std::vector<std::string> argv = host_command(command);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  // The recorder stops reading its input once the capture is full.
  signal(SIGPIPE, SIG_IGN);
  const pid_t pid = fork();
  if (pid == 0) {
    exec_child(argv, dir, {in[0], out[1], err[1]});
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed standard input from a thread so a child that stops reading early
  // (the recorder reads only what it needs) cannot dead-lock the pipes.
  std::thread feeder([fd = in[1], input] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0 && errno != EINTR) {
        break;
      }
      done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    close(fd);
  });
  ProcessResult result;
  std::thread err_reader([&] { drain(err[0], result.err); });
  drain(out[0], result.out);
  err_reader.join();
  feeder.join();
  close(out[0]);
  close(err[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

void exec_argv(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  // The emulator is named as CMake names it, found on PATH.
  execvp(args[0], args.data());
  _exit(127);
}

std::string longest_log() {
  std::string log;
  char line[16];
  for (int p = 1; p <= 49998; ++p) {
    std::snprintf(line, sizeof line, "%06d, %03d\r\n", p, p % 2 == 0 ? 10 : 0);
    log += line;
  }
  return log;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path real_spi_dir() {
  const std::filesystem::path dir = LPTREC_REAL_SPI_DIR;
  return std::filesystem::is_directory(dir) ? dir : std::filesystem::path{};
}

bool all_required() {
  const char* value = std::getenv("LPTREC_REQUIRE_ALL");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace lptrec::test
