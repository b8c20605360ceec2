// What every tool sets up for its process before anything else.
#pragma once

// Called first in each tool's main.
// - SIGPIPE is ignored: a write to a closed pipe fails with EPIPE instead of killing the process,
//   so a reader that stops early, as `| head` does, never costs output files.
// - SIGXFSZ is ignored: a write past the file size limit (ulimit -f) fails like a full disk,
//   reported and cleaned up, instead of killing the process mid-write.
// - Freed memory is kept for the next output (keep_freed_memory).
void prepare_process();
