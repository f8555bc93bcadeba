#include "recording/input.h"

#include "recording/change_log.h"
#include "recording/raw_file.h"

namespace lptrec {

Failure read_input(const InputFile& input, Recording& recording, struct stat& identity) {
  return input.raw ? read_raw(input.path, recording, identity)
                   : read_change_log(input.path, recording, identity,
                                     input.named ? Streams::kRead : Streams::kRefused);
}

}  // namespace lptrec
