// Simulated port: the registers replay standard input, one byte per read,
// in the order the capture reads them (status, then data, then control, as
// the lines opened ask); once the input ends each register holds its last
// level. A raw file's readings end before its times and its last line, and
// its times are the clock's.

#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/cli.h"
#include "platform/port-sim-state.h"
#include "platform/port.h"
#include "platform/privilege.h"
#include "platform/raw-parts.h"
#include "platform/realtime.h"
#include "platform/steady-clock.h"

namespace lptrec {

sim::State sim::state;

namespace {

// Large enough that a capture rarely straddles a refill, so the sampling loop
// almost never waits on a system call.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;

std::uint8_t chunk[kChunkSize];

sim::Input& input = sim::state.input;

// Standard input held before the capture: where a pipe brings it, all of it
// while it may still be a raw file; of a raw file in a regular file, its
// times. Its pages are remapped as it grows, never copied, so that holding
// N bytes never takes more than N of memory or of address space.
struct Held {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t room = 0;
} held;

// Makes room for `room` bytes in `held`; whether there is.
bool hold_room(std::size_t room) {
  if (room <= held.room) {
    return true;
  }
  void* grown = held.data == nullptr ? mmap(nullptr, room, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                     : mremap(held.data, held.room, room, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) {
    return false;
  }
  held.data = static_cast<std::uint8_t*>(grown);
  held.room = room;
  return true;
}

// Pinned to one CPU from the trigger wait to the last sample, like the real
// port, though without its SCHED_FIFO and locked memory: the pacing loop on
// this port then times as steadily as on that one.
SchedulingState pinning;

// A read that fails ends the input: the lines hold their last level, and
// port_failure() tells why.
void read_failed(int err) {
  if (sim::state.read_errno == 0) {
    sim::state.read_errno = err;
  }
  input.from_stdin = false;
}

// Blocks until standard input, opened without blocking, has bytes or has ended.
bool await_input() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  while (poll(&in, 1, -1) < 0) {
    if (errno != EINTR && errno != EAGAIN) {
      read_failed(errno);
      return false;
    }
  }
  return true;
}

// Keeps of `size` bytes at `data`, the next of a raw file of more lines than
// those read, only the registers read, in place; returns how many are left.
std::size_t keep_lines_read(std::uint8_t* data, std::size_t size) {
  if (input.file_reading_size == input.reading_size) {
    return size;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size; ++i, ++input.file_taken) {
    if (input.file_taken % input.file_reading_size < input.reading_size) {
      data[kept++] = data[i];
    }
  }
  return kept;
}

std::size_t fill_chunk() {
  std::size_t filled = 0;
  const std::size_t room = std::min(kChunkSize, input.stream_left);
  while (filled < room && input.from_stdin) {
    const ssize_t got = read(STDIN_FILENO, chunk + filled, room - filled);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got == 0) {
      input.from_stdin = false;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (filled > 0) {
        break;  // replay what there is; the next refill waits for more
      }
      await_input();
    } else if (errno != EINTR) {
      read_failed(errno);
    }
  }
  input.stream_left -= filled;
  if (input.stream_left == 0) {
    input.from_stdin = false;  // the readings end here
  }
  return keep_lines_read(chunk, filled);
}

// Reads standard input to its end into `held`, or until it holds more than
// a raw file can: then it is none, and its rest is replayed as it comes.
Failure hold_stream() {
  while (input.from_stdin && held.size <= kMostRawBytes) {
    if (held.size == held.room &&
        !hold_room(std::min(std::max(2 * held.room, kChunkSize), kMostRawBytes + 1))) {
      return "cannot hold standard input to find where its readings end: out of memory (of a "
             "raw file, give it as a file: < FILE)";
    }
    const ssize_t got = read(STDIN_FILENO, held.data + held.size, held.room - held.size);
    if (got > 0) {
      held.size += static_cast<std::size_t>(got);
    } else if (got == 0) {
      input.from_stdin = false;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      await_input();
    } else if (errno != EINTR) {
      read_failed(errno);
    }
  }
  return std::nullopt;
}

// Reads `size` bytes at `offset` of standard input into `to`; whether it got them all.
bool read_at(std::uint8_t* to, std::size_t size, off_t offset) {
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = pread(STDIN_FILENO, to + got, size - got, offset + static_cast<off_t>(got));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

constexpr std::string_view kTimesUnfit =
    "standard input ends as a raw file that has times, but its bytes are no whole number of "
    "readings each with its 4-byte time";

// A raw file says its lines: one of more lines than those read is replayed
// with only theirs, reading for reading; one of fewer cannot give the
// others, and is refused, naming what it takes.
Failure follow_lines(const RawParts& parts) {
  const std::size_t file = sim::bytes_per_reading(parts.lines);
  if (file < input.reading_size) {
    const std::string word(line_set(parts.lines).word);
    return parts.lines == PortLines::kStatus
               ? "standard input is a raw file of the status inputs alone (its last line names "
                 "no other lines): give --lines status, or no --lines"
               : "standard input is a raw file of fewer lines (its last line says lines=" + word +
                     "): give --lines " + word;
  }
  input.file_reading_size = file;
  return std::nullopt;
}

// The readings end where a raw file's do, and its times are the clock's,
// a time for each reading, whichever of its lines are read.
void replay_raw_times(const RawParts& parts, const std::uint8_t* times) {
  if (parts.times && sim::bytes_per_reading(parts.lines) >= input.reading_size) {
    sim::replay_times(times, parts.reading_count);
  }
}

// A regular file is read as it comes, and only its last bytes and its
// times beforehand: up to where its readings end, where it is a raw file.
Failure take_file(const struct stat& file) {
  const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (at < 0 || file.st_size <= at ||
      static_cast<std::uint64_t>(file.st_size - at) > kMostRawBytes) {
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(file.st_size - at);
  std::array<std::uint8_t, kMostRawTrailer> tail{};
  const std::size_t tail_size = std::min(size, tail.size());
  if (!read_at(tail.data(), tail_size, at + static_cast<off_t>(size - tail_size))) {
    return std::nullopt;  // the reads tell why
  }
  const RawParts parts = raw_parts({reinterpret_cast<const char*>(tail.data()), tail_size}, size);
  if (!parts.fits) {
    return std::string(kTimesUnfit);
  }
  if (parts.trailer_at == size) {
    return std::nullopt;
  }
  if (auto failure = follow_lines(parts)) {
    return failure;
  }
  input.replay_fired = parts.fired;
  input.stream_left = parts.readings;
  input.from_stdin = parts.readings > 0;
  if (parts.times) {
    held.size = parts.reading_count * kRawTimeBytes;
    if (!hold_room(held.size)) {
      return "cannot hold the times of standard input: out of memory";
    }
    if (!read_at(held.data, held.size, at + static_cast<off_t>(parts.times_at))) {
      return "cannot read standard input: it ended before its times, as it was read";
    }
    replay_raw_times(parts, held.data);
  }
  return std::nullopt;
}

// Standard input before the capture: its parts, where it is a raw file.
Failure take_input() {
  struct stat file {};
  if (fstat(STDIN_FILENO, &file) == 0 && S_ISREG(file.st_mode)) {
    return take_file(file);
  }
  if (auto failure = hold_stream()) {
    return failure;
  }
  std::size_t readings = held.size;
  // Ended within a raw file's size: the whole input is here.
  if (!input.from_stdin && sim::state.read_errno == 0 && held.size > 0) {
    const std::size_t tail_size = std::min(held.size, kMostRawTrailer);
    const RawParts parts = raw_parts(
        {reinterpret_cast<const char*>(held.data + held.size - tail_size), tail_size}, held.size);
    if (!parts.fits) {
      return std::string(kTimesUnfit);
    }
    readings = parts.readings;
    if (parts.trailer_at != held.size) {
      if (auto failure = follow_lines(parts)) {
        return failure;
      }
      input.replay_fired = parts.fired;
    }
    replay_raw_times(parts, held.data + parts.times_at);
    readings = keep_lines_read(held.data, readings);
  }
  input.begin = input.next = held.data;
  input.end = held.data + readings;
  return std::nullopt;
}

// The window's last reading may straddle into the next one: each of its last
// bytes is held by the register its place in the stream gives it.
void hold_window_end() {
  const auto size = static_cast<std::size_t>(input.end - input.begin);
  for (std::size_t i = size - std::min(size, input.reading_size); i < size; ++i) {
    input.held[(input.reads_before_window + i) % input.reading_size] = input.begin[i];
  }
  input.reads_before_window += size;
}

// The registers in the order a reading holds them.
enum ReadRegister : std::size_t { kStatusRead, kDataRead, kControlRead };

// Where the window is used up: the next one's first byte, or `reg`'s level
// held for good.
std::uint8_t read_next_window(ReadRegister reg) {
  hold_window_end();
  const std::size_t size = input.from_stdin ? fill_chunk() : 0;
  input.begin = input.next = chunk;
  input.end = chunk + size;
  if (size == 0) {
    ++input.reads_before_window;
    return input.held[reg];
  }
  return *input.next++;
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The name the user started this program by, for the line that shows how to
// start it; the usual one where that name would not read as one word.
std::string invoked_as() {
  const std::string_view name = program_invocation_short_name;
  constexpr std::string_view kWordChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+-";
  if (name.empty() || name.find_first_not_of(kWordChars) != std::string_view::npos) {
    return "lptrec-sim";
  }
  return std::string(name);
}

}  // namespace

void sim::replay_times(const std::uint8_t* times, std::size_t count) {
  input.times = times;
  input.time_count = count;
  // The times wrap: their intervals do not, up to 4 s each.
  std::uint64_t took = 0;
  for (std::size_t i = 1; i < count; ++i) {
    took += static_cast<std::uint32_t>(raw_time(times, i) - raw_time(times, i - 1));
  }
  input.time_step = count > 1 ? static_cast<std::uint32_t>(took / (count - 1)) : 0;
}

// Root's rights are given up as the real port gives them up, so that the
// simulated run writes its log as the user the real one would; then the
// input is read up to where its readings can be told apart.
Failure port_open(PortLines lines, PortUse use) {
  input.reading_size = input.file_reading_size = sim::bytes_per_reading(lines);
  // A terminal would be waited on in silence, its keys taken for levels.
  if (input.from_stdin && isatty(STDIN_FILENO) != 0) {
    const std::string_view example = program_example();
    return "standard input is a terminal; give a recording: " +
           (example.empty() ? invoked_as() + " < FILE" : std::string(example));
  }
  if (auto failure = drop_privileges()) {
    return failure;
  }
  return input.from_stdin && use == PortUse::kRecording ? take_input() : std::nullopt;
}

std::string port_description() { return "simulated (standard input)"; }

void port_write_control(std::uint8_t value) {
  const auto in_window = static_cast<std::size_t>(input.next - input.begin);
  sim::state.control_writes.push_back({value, input.reads_before_window + in_window});
}

std::uint8_t port_read_status() {
  if (input.next != input.end) {
    return *input.next++;
  }
  return read_next_window(kStatusRead);
}

// The readings of several registers come in turn, as the capture reads them.
std::uint8_t port_read_data() {
  if (input.next != input.end) {
    return *input.next++;
  }
  return read_next_window(kDataRead);
}

std::uint8_t port_read_control() {
  if (input.next != input.end) {
    return *input.next++;
  }
  return read_next_window(kControlRead);
}

void port_restore() {}

// The reading just made is the last whole one of the bytes read.
std::uint32_t port_clock_ns() {
  if (input.time_count == 0) {
    return steady_clock_ns();
  }
  const std::size_t read =
      (input.reads_before_window + static_cast<std::size_t>(input.next - input.begin)) /
      input.reading_size;
  if (read <= input.time_count) {
    return raw_time(input.times, read == 0 ? 0 : read - 1);
  }
  return raw_time(input.times, input.time_count - 1) +
         static_cast<std::uint32_t>((read - input.time_count) * input.time_step);
}

std::optional<std::string> port_notice() { return std::nullopt; }

bool port_can_trigger() {
  // The level that input ended on has been read without the trigger, and is
  // held for good.
  if (!input.from_stdin && input.next == input.end) {
    sim::state.trigger_impossible = true;
    return false;
  }
  return true;
}

std::optional<std::uint64_t> port_replay_fired() { return input.replay_fired; }

void port_capture_begin() {
  realtime_steady(pinning);
  sim::state.faults_at_begin = minor_faults();
}

void port_triggered() {}

void port_capture_end() {
  sim::state.capture_faults = minor_faults() - sim::state.faults_at_begin;
  realtime_leave(pinning);
}

Failure port_failure() {
  if (sim::state.read_errno != 0) {
    return cannot("read standard input", sim::state.read_errno);
  }
  if (sim::state.trigger_impossible) {
    return "the input ended before the trigger (no byte with bit 7 set)";
  }
  return std::nullopt;
}

}  // namespace lptrec
