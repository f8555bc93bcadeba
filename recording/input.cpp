/*
 * Hands the input to the raw or the change-log reader, and lets only a file the user named be read
 * as a stream.
 */
#include "recording/input.h"

#include "recording/change_log.h"
#include "recording/raw_file.h"

namespace lptrec {

Failure read_input(const InputFile& input, Recording& recording, struct stat& identity) {
  const Streams streams = input.named ? Streams::kRead : Streams::kRefused;
  return input.raw ? read_raw(input.path, recording, identity, streams)
                   : read_change_log(input.path, recording, identity, streams);
}

}  // namespace lptrec
