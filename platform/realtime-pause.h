#pragma once

namespace lptrec {

/// A hint to the processor that the caller spins on a memory word: it eases
/// off the core's resources for a moment (x86's pause). The file for the
/// build's processor supplies it.
void realtime_pause();

}  // namespace lptrec
