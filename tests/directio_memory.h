#pragma once

// What the Linux port backend's status reads saw of the process's scheduling,
// when direct I/O comes from memory (directio_memory.cpp).

#include <vector>

namespace lptrec {

/// The scheduling policy at every status read since the last call, which
/// starts the record afresh.
std::vector<int> directio_memory_take_policies();

}  // namespace lptrec
