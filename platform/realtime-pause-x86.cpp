/*
 * Backs the spin-wait hint with x86's PAUSE instruction.
 */
#include "platform/realtime-pause.h"

namespace lptrec {

// Pauses once and tests nothing; the caller loops and rereads its word.
void realtime_pause() { __builtin_ia32_pause(); }

}  // namespace lptrec
