// What every tool sets up for its process before anything else.
#pragma once

// Called first in each tool's main. Ignores SIGXFSZ, so that a write past the file size limit
// (ulimit -f) fails like a full disk, reported and cleaned up, instead of killing the process
// mid-write; and keeps freed memory for the next output (keep_freed_memory).
void prepare_process();
