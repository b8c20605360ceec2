/*
 * Handles the parts of a command line that the tools share, and the end of each run.
 * answered_help_or_version looks only at argv[1] and prints help or version text built from a
 * ToolDescription. read_jobs_option reads the leading -j forms and records where the tool's own
 * arguments begin. finish_run flushes standard output and turns a lost write into a nonzero
 * status, with one line on standard error.
 */
#include "command_line.h"

#include <cerrno>
#include <cstring>

#ifndef ASSET_TOOLS_VERSION
#error "the build defines ASSET_TOOLS_VERSION from the project version"
#endif

void print_usage_line(FILE* out, const ToolDescription& tool, const char* invoked_as) {
    fprintf(out, "Usage: %s", invoked_as);
    if (tool.jobs) fputs(" [-j N]", out);
    for (int i = 0; i < tool.argument_count; ++i) fprintf(out, " %s", tool.arguments[i].name);
    fputc('\n', out);
}

FirstArgument classify_first_argument(int argc, char** argv) {
    // Only argv[1] is inspected, so "-j 4 --help" is treated as work and the help is never shown.
    if (argc < 2) return FirstArgument::kWork;
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) return FirstArgument::kHelp;
    if (strcmp(argv[1], "--version") == 0) return FirstArgument::kVersion;
    return FirstArgument::kWork;
}

void print_help(const ToolDescription& tool, const char* invoked_as) {
    print_usage_line(stdout, tool, invoked_as);
    printf("%s\n\n", tool.purpose);
    for (int i = 0; i < tool.argument_count; ++i)
        printf("  %-20s %s\n", tool.arguments[i].name, tool.arguments[i].description);
    if (tool.jobs) printf("  %-20s %s\n", "-j, --jobs N", tool.jobs);
    printf("  %-20s %s\n", "-h, --help", "print this help and exit");
    printf("  %-20s %s\n", "--version", "print the name and version and exit");
}

void print_version(const ToolDescription& tool) {
    printf("%s %s\n", tool.name, tools_version());
}

const char* tools_version() {
    return ASSET_TOOLS_VERSION;
}

bool standard_output_intact(const char** reason) {
    *reason = nullptr;
    // errno is cleared so that a failing fflush which sets no errno gives no reason, rather than a
    // stale one. ferror also catches failures from earlier writes that fflush alone would not
    // report.
    errno = 0;
    const bool flushed = fflush(stdout) == 0;
    if (!flushed && errno != 0) *reason = strerror(errno);
    return flushed && !ferror(stdout);
}

int finish_run(const ToolDescription& tool, int status) {
    const char* reason = nullptr;
    if (standard_output_intact(&reason)) return status;
    fprintf(stderr, "%s: the %s could not be written to standard output%s%s\n", tool.name,
            tool.output, reason ? ": " : "", reason ? reason : "");
    // A failing work status is kept as it is; only 0 becomes 1.
    return status == 0 ? 1 : status;
}

bool answered_help_or_version(const ToolDescription& tool, int argc, char** argv, int& status) {
    switch (classify_first_argument(argc, argv)) {
        case FirstArgument::kHelp:
            print_help(tool, argv[0]);
            break;
        case FirstArgument::kVersion:
            print_version(tool);
            break;
        case FirstArgument::kWork:
            return false;
    }
    // Help and version output also goes through finish_run, so help text that could not be written
    // yields status 1.
    status = finish_run(tool, 0);
    return true;
}

namespace {

// The number of jobs in `text` (decimal digits, leading zeros allowed), or -1 when it is not one
// from 0 to 1024.
int parse_jobs(const char* text) {
    if (*text == '\0') return -1;
    int n = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return -1;
        n = n * 10 + (*c - '0');
        // The check after each digit keeps n from overflowing. "99999" stops at 9999, and leading
        // zeros pass: "0008" gives 8.
        if (n > 1024) return -1;
    }
    return n;
}

}  // namespace

JobsOption read_jobs_option(const ToolDescription& tool, int argc, char** argv) {
    JobsOption option;
    int i = 1;
    while (i < argc) {
        const char* arg = argv[i];
        const char* value = nullptr;
        if (strcmp(arg, "--") == 0) {
            ++i;
            // The "--" itself is consumed, so first_argument points past it and a tool argument
            // may then begin with "-j".
            break;
        }
        if (strcmp(arg, "-j") == 0 || strcmp(arg, "--jobs") == 0) {
            if (i + 1 >= argc) {
                option.error = std::string(tool.name) + ": " + arg + " needs a number of jobs";
                return option;
            }
            value = argv[i + 1];
            i += 2;
        } else if (strncmp(arg, "-j", 2) == 0) {
            value = arg + 2;
            ++i;
        } else if (strncmp(arg, "--jobs=", 7) == 0) {
            value = arg + 7;
            ++i;
        } else {
            // Any other argument ends the scan, and i stays on it.
            break;
        }
        // Each later option overwrites the earlier value, so "-j 2 -j 4" gives 4.
        option.jobs = parse_jobs(value);
        if (option.jobs < 0) {
            option.error = std::string(tool.name) +
                           ": the number of jobs must be 0 (one for each core) to 1024, not \"" +
                           value + "\"";
            return option;
        }
    }
    option.first_argument = i;
    return option;
}
