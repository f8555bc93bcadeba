#pragma once

// The files the programs write and read, as the user names them: written
// whole (output-file.h), read within a bound (bounded-read.h), and told apart
// however links lead to them (path.h).

#include "platform/bounded-read.h"
#include "platform/output-file.h"
#include "platform/path.h"
