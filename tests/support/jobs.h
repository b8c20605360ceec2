// Checking that the atlas tools' output does not depend on the number of jobs they are given.
#pragma once

#include <string>
#include <vector>

#include "process.h"

// The job counts every run is checked with.
constexpr int kJobCounts[] = {1, 2, 8};

// Runs `argv` as run_program does, then again with "-j N" after argv[0] for each of kJobCounts,
// each on a copy of `root` made before the first run (`root` holds every file the run reads or
// writes; the copy's path stands for it in the arguments, the working directory and the
// output). Adds a test failure for each run whose status, standard output, standard error or
// tree of files under its root (names, kinds, modes, bytes, link targets) differs from the
// first run's. Returns the first run's result, for the test's own checks.
RunResult run_at_every_jobs_count(const std::string& root, const std::vector<std::string>& argv,
                                  const RunOptions& options = {});
