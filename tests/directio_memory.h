#pragma once

// What the Linux port backend's status reads saw of the process's scheduling,
// when direct I/O comes from memory (directio_memory.cpp), and the port's
// data and control registers there.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lptrec {

/// The registers of the port direct I/O reaches, as a test sets them up.
struct FakePort {
  std::uint8_t latch = 0x00;    // the data register as last written
  std::uint8_t control = 0x0c;  // the control register as last written
  /// Reversed, a bidirectional port's data register reads the lines, `pins`;
  /// else, and always in SPP mode, it reads the latch.
  bool bidirectional = true;
  std::uint8_t pins = 0xff;
  /// The control lines (bits 0-3) the device holds low, read back as such.
  std::uint8_t control_pulled_low = 0x00;
  /// A signal raised right after the next write of the latch (0: none), as
  /// if it came half way through putting the port back.
  int raise_after_latch_write = 0;
};

/// The fake port, in memory shared with forked children: a child's writes
/// show in the parent.
FakePort& directio_memory_port();

/// Makes ready for a test of the real backend on the fake port, or says why
/// the test cannot run here: a real port registered at the base, which the
/// backend would use, or root in a sanitized build. Clears SUDO_UID and
/// SUDO_GID, which would have the backend give the lock file away.
std::optional<std::string> fake_port_unusable();

/// The scheduling policy at every status read since the last call, which
/// starts the record afresh.
std::vector<int> directio_memory_take_policies();

/// Until the record is next taken, its second status read (a capture's first
/// sample, where the first read triggers) waits until the reading thread is
/// under SCHED_FIFO, for at most 10 s: the helper that enters it runs on
/// another CPU, as late as a busy machine lets it.
void directio_memory_hold_first_sample();

}  // namespace lptrec
