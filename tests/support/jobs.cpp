/*
 * Checks that a run's result does not depend on its job count. The tree under a root is first
 * copied once per job count. The unchanged command then runs on the root, and each copy is run
 * with "-j N". Each copy run's status, output and file tree are compared with the first run's,
 * after its paths are rewritten back to the root's. describe_tree turns a tree into sorted lines
 * so that two trees compare as equal vectors, and replace_all does the path rewriting both ways.
 */
#include "jobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Each later search starts past the inserted text, so a `to` that contains `from` is not rewritten
// again. An empty `from` would match at every position, so the text is returned as it came.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One line per file under `root`: its path, kind and mode, and its bytes or link target, with
// `own_path` (the tree's root as its run saw it) read as `root`.
std::vector<std::string> describe_tree(const std::string& root, const std::string& own_path) {
    std::vector<std::string> lines;
    for (const std::string& name : list_tree(root)) {
        const std::string path = root + "/" + name;
        struct stat st;
        // lstat rather than stat, so a symlink is described as a link and not as its target. A
        // name that was listed but has since vanished is reported instead of failing the whole
        // description.
        if (lstat(path.c_str(), &st) != 0) {
            lines.push_back(name + ": gone");
            continue;
        }
        std::ostringstream line;
        // The octal mode carries the file type bits and the permissions together, for example
        // 100644 for a plain rw-r--r-- file.
        line << name << ": mode " << std::oct << st.st_mode << std::dec;
        if (S_ISREG(st.st_mode)) {
            const std::string bytes = file_bytes(path);
            // File contents are compared only through their size and std::hash, which keeps each
            // line of a failure message short.
            line << ", " << bytes.size() << " bytes, hash " << std::hash<std::string>{}(bytes);
        } else if (S_ISLNK(st.st_mode)) {
            std::error_code error;
            line << ", link to "
                 << replace_all(std::filesystem::read_symlink(path, error).string(), own_path, "@");
        }
        lines.push_back(line.str());
    }
    return lines;
}

}  // namespace

RunResult run_at_every_jobs_count(const std::string& root, const std::vector<std::string>& argv,
                                  const RunOptions& options) {
    // The copies are made first, so that each run starts from the same files.
    std::vector<std::string> copies;
    for (int jobs : kJobCounts) {
        const std::string copy = root + ".j" + std::to_string(jobs);
        // A copy left over from an earlier run is removed first, because cp -a into an existing
        // directory would put the root inside it.
        std::filesystem::remove_all(copy);
        const RunResult cp = run_program({"/bin/cp", "-a", root, copy});
        // A failed copy is recorded, but the runs still go ahead.
        if (cp.status != 0) ADD_FAILURE() << "could not copy " << root << ": " << cp.err;
        copies.push_back(copy);
    }
    // The first run happens only after all copies exist, since it may change the files under
    // `root`.
    const RunResult first = run_program(argv, options);
    const std::vector<std::string> first_tree = describe_tree(root, root);
    for (size_t i = 0; i < copies.size(); ++i) {
        const std::string& copy = copies[i];
        SCOPED_TRACE("with -j " + std::to_string(kJobCounts[i]));
        std::vector<std::string> args{argv[0], "-j", std::to_string(kJobCounts[i])};
        // Every argument after argv[0] has the root's path swapped for the copy's. For example,
        // with root /tmp/x and -j 2, /tmp/x/in.png becomes /tmp/x.j2/in.png.
        for (size_t a = 1; a < argv.size(); ++a) args.push_back(replace_all(argv[a], root, copy));
        RunOptions o = options;
        o.cwd = replace_all(o.cwd, root, copy);
        const RunResult r = run_program(args, o);
        EXPECT_EQ(r.status, first.status);
        // Paths to the copy in its output are turned back into the root's, so they compare equal
        // to the first run's text.
        EXPECT_EQ(replace_all(r.out, copy, root), first.out);
        EXPECT_EQ(replace_all(r.err, copy, root), first.err);
        EXPECT_EQ(describe_tree(copy, copy), first_tree);
        // Each copy is removed once compared, while the root keeps the first run's files for the
        // test's own checks.
        std::filesystem::remove_all(copy);
    }
    return first;
}
