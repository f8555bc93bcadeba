#include "platform/realtime-pause.h"

namespace lptrec {

// No hint on this processor: the spinning load alone, kept from being folded.
void realtime_pause() { asm volatile("" ::: "memory"); }

}  // namespace lptrec
