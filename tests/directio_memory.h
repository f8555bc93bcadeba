#pragma once

// What the Linux port backend's status reads saw of the process's scheduling,
// when direct I/O comes from memory (directio_memory.cpp).

#include <vector>

namespace lptrec {

/// The scheduling policy at every status read since the last call, which
/// starts the record afresh.
std::vector<int> directio_memory_take_policies();

/// From now on the second status read of each record (a capture's first
/// sample, where the first read triggers) waits until the reading thread is
/// under SCHED_FIFO, for at most 10 s: the helper that enters it runs on
/// another CPU, as late as a busy machine lets it.
void directio_memory_hold_first_sample();

}  // namespace lptrec
