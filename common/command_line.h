// What the tools share on their command lines and their standard output: --help, --version and
// the check that the progress lines reached their reader.
#pragma once

#include <cstdio>
#include <string>

struct ToolArgument {
    const char* name;         // as the usage line shows it, e.g. "<font_file>"
    const char* description;  // one line on what it is
};

struct ToolDescription {
    const char* name;     // the tool's own name, for --version
    const char* purpose;  // one line on what the tool does
    const ToolArgument* arguments;
    int argument_count;
    // What the tool prints on standard output, for the message when it could not be written.
    const char* output = "progress output";
    // What -j N / --jobs N does, for the help; null when the tool takes no such option.
    const char* jobs = nullptr;
};

// Prints "Usage: <invoked_as> <arg>...\n" on `out`.
void print_usage_line(FILE* out, const ToolDescription& tool, const char* invoked_as);

enum class FirstArgument { kWork, kHelp, kVersion };

// --help or -h, --version, or anything else (the tool's ordinary arguments).
FirstArgument classify_first_argument(int argc, char** argv);

// The usage line, the purpose and one line per argument, on standard output.
void print_help(const ToolDescription& tool, const char* invoked_as);

// "<tool> <version>" on standard output.
void print_version(const ToolDescription& tool);

// The version of the tools, as the build sets it.
const char* tools_version();

// The exit status of a run whose work ended with `status`, once its standard output has been
// flushed: 1 instead of 0 when what it wrote there was lost (a closed pipe, a full disk), said
// once on standard error as "<tool>: the progress output could not be written to standard
// output".
int finish_run(const ToolDescription& tool, int status);

// When the first argument asks for the help (--help, -h) or the version (--version): prints it
// on standard output and returns true, with the exit status in `status`.
bool answered_help_or_version(const ToolDescription& tool, int argc, char** argv, int& status);

// Flushes standard output and tells whether every progress line written to it got through
// (a closed pipe, a full disk); when not, `reason` holds the system's reason where one is known.
bool standard_output_intact(const char** reason);

// The -j N option as read from the front of the arguments.
struct JobsOption {
    int jobs = 1;            // 0: one for each online core
    int first_argument = 1;  // where the tool's own arguments begin in argv
    std::string error;       // why the option could not be read; empty when it could
};

// Reads "-j N", "-jN", "--jobs N" and "--jobs=N" (N from 0 to 1024; the last one given counts)
// from the front of the arguments, up to the first other argument or past a "--". An error is
// "<tool>: -j needs a number of jobs" or "<tool>: the number of jobs must be 0 (one for each
// core) to 1024, not \"<text>\"".
JobsOption read_jobs_option(const ToolDescription& tool, int argc, char** argv);
