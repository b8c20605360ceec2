// What every tool sets up before anything else.
#pragma once

// Sets the process up for the tools' way of reporting failures: a write to a closed pipe fails
// with EPIPE instead of killing the process (SIGPIPE ignored), so a reader that stops early,
// as `| head` does, never costs output files.
void prepare_process();
