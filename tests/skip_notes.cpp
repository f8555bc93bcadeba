// Notes why each skipped test was skipped, in the file that LPTREC_SKIP_NOTES
// names, for the summary that ctest prints after its own (see
// tests/CMakeLists.txt): ctest shows a skipped test's output nowhere.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

namespace {

class SkipNotes : public testing::EmptyTestEventListener {
 public:
  explicit SkipNotes(std::string path) : path_(std::move(path)) {}

  void OnTestEnd(const testing::TestInfo& test) override {
    const testing::TestResult& result = *test.result();
    if (!result.Skipped()) {
      return;
    }
    std::string why = "no reason given";
    for (int i = 0; i < result.total_part_count(); ++i) {
      const testing::TestPartResult& part = result.GetTestPartResult(i);
      if (part.skipped() && *part.message() != '\0') {
        why = part.message();
        break;
      }
    }
    const std::string line = std::string(test.test_suite_name()) + "." + test.name() + ": " +
                             why.substr(0, why.find('\n')) + "\n";
    // One write to an append-only file, so tests that run at once keep their lines whole.
    const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const bool noted =
        fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0) {
      close(fd);
    }
    if (!noted) {
      std::cerr << "cannot note why " << test.name() << " was skipped in " << path_ << "\n";
    }
  }

 private:
  std::string path_;
};

// Installed before main runs, so that the tests keep GoogleTest's own main.
[[maybe_unused]] const bool kInstalled = [] {
  if (const char* path = std::getenv("LPTREC_SKIP_NOTES")) {
    testing::UnitTest::GetInstance()->listeners().Append(new SkipNotes(path));
  }
  return true;
}();

}  // namespace
