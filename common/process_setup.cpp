#include "process_setup.h"

#include <signal.h>

#include "memory_tuning.h"

void prepare_process() {
    signal(SIGXFSZ, SIG_IGN);
    keep_freed_memory();
}
