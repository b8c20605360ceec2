#include "process_setup.h"

#include <csignal>

void prepare_process() {
    signal(SIGPIPE, SIG_IGN);
}
