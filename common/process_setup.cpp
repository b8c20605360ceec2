/*
 * Ignores two signals and keeps freed memory, first thing in each tool.
 */
#include "process_setup.h"

#include <csignal>

#include "memory_tuning.h"

void prepare_process() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    keep_freed_memory();
}
