#include "pending_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "signals_held.h"

PendingFile::~PendingFile() {
    discard();
    if (dir_fd >= 0) close(dir_fd);
}

namespace {

// Whether an open file can be named through /proc/self/fd, which linkat needs for an unnamed
// file of an unprivileged process.
bool fd_links_available() {
    static const bool available = access("/proc/self/fd", X_OK) == 0;
    return available;
}

std::string fd_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// A fresh name for a temporary file, one no tool takes for its own output (hidden, no ".png"
// ending).
std::string temp_file_name() {
    static unsigned counter = 0;
    return ".~png" + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp";
}

// The process that made a temporary file named by temp_file_name(), or 0 for any other name.
pid_t temp_file_owner(const char* name) {
    unsigned long pid = 0, counter = 0;
    int end = 0;
    if (sscanf(name, ".~png%lu.%lu.tmp%n", &pid, &counter, &end) != 2 || name[end] != '\0')
        return 0;
    return pid_t(pid);
}

// Removes the temporary files in the directory that processes no longer running left there. A
// replaced file has a hidden name for the instant between its link and its rename; a process
// killed outright (SIGKILL, which cannot be held back) in that instant leaves it behind, and the
// next run that replaces a file in the directory clears it away. Once per directory and process.
void remove_stale_temporaries(int dir_fd) {
    static std::set<std::pair<dev_t, ino_t>> swept;
    struct stat dir;
    if (fstat(dir_fd, &dir) != 0 || !swept.insert({dir.st_dev, dir.st_ino}).second) return;
    int fd = dup(dir_fd);
    if (fd < 0) return;
    DIR* listing = fdopendir(fd);
    if (!listing) {
        close(fd);
        return;
    }
    rewinddir(listing);
    while (const dirent* e = readdir(listing)) {
        const pid_t owner = temp_file_owner(e->d_name);
        if (owner > 0 && owner != getpid() && kill(owner, 0) != 0 && errno == ESRCH)
            unlinkat(dir_fd, e->d_name, 0);
    }
    closedir(listing);
}

// Gives a replacement the owner (where this process may give it away) and the permission bits
// of the file it replaces, as truncating that file in place would have kept them.
bool take_over_owner_and_mode(int fd, const struct stat& existing) {
    if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        // Not permitted: the new file stays this process's own.
    }
    return fchmod(fd, existing.st_mode & 0777) == 0;
}

}  // namespace

bool PendingFile::open(const char* path) {
    std::string target = path;
    bool in_place = false;
    struct stat st;
    const struct stat* existing = nullptr;
    if (lstat(path, &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // Replace the file the link points to and keep the link; a dangling link is
            // written through, as fopen would.
            char resolved[PATH_MAX];
            if (realpath(path, resolved) && stat(resolved, &st) == 0) {
                target = resolved;
            } else {
                in_place = true;
            }
        }
        if (!in_place && S_ISREG(st.st_mode)) existing = &st;
        if (!in_place && !S_ISREG(st.st_mode)) in_place = true;
    }
    size_t slash = target.rfind('/');
    target_name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (target_name.empty()) in_place = true;  // names a directory: let fopen say why not
    if (in_place) {
        stream = fopen(path, "wb");
        return stream != nullptr;
    }
    // Only a file this process could open for writing may be replaced. As root access() allows
    // what a plain open as root would.
    if (existing && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
    replacing = existing != nullptr;
    dir_path = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
    // A name longer than the directory holds is refused now, as a plain open refuses it, and
    // not once the file is written and cannot be given its name.
    const long name_max = pathconf(dir_path.c_str(), _PC_NAME_MAX);
    if (!existing && name_max > 0 && target_name.size() > size_t(name_max)) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (open_unnamed(existing)) return true;
    return open_dir() && open_temp(existing);
}

bool PendingFile::open_dir() {
    if (dir_fd < 0) dir_fd = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dir_fd >= 0;
}

// Opens an unnamed file in the directory, with the permissions a plain fopen would give a new
// file, or the owner and mode of `existing`; false (and nothing open) where the system or file
// system offers none.
bool PendingFile::open_unnamed(const struct stat* existing) {
    if (!fd_links_available()) return false;
    int fd = ::open(dir_path.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if ((!existing || take_over_owner_and_mode(fd, *existing)) && (unnamed_fd = dup(fd)) >= 0 &&
        (stream = fdopen(fd, "wb")) != nullptr)
        return true;
    int saved = errno;
    close(fd);
    if (unnamed_fd >= 0) close(unnamed_fd);
    unnamed_fd = -1;
    errno = saved;
    return false;
}

// Creates the file under a hidden name of its own, with the permissions a plain fopen would
// give a new file, or the owner and mode of `existing`.
bool PendingFile::open_temp(const struct stat* existing) {
    remove_stale_temporaries(dir_fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temp_file_name();
        int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return false;
        temp_name = name;
        if ((!existing || take_over_owner_and_mode(fd, *existing)) &&
            (stream = fdopen(fd, "wb")) != nullptr)
            return true;
        int saved = errno;
        close(fd);
        discard();
        errno = saved;
        return false;
    }
    errno = EEXIST;
    return false;
}

bool PendingFile::commit() {
    if (unnamed_fd >= 0) {
        bool done = link_unnamed();
        int saved = errno;
        close(unnamed_fd);
        unnamed_fd = -1;
        errno = saved;
        return done;
    }
    return temp_name.empty() || rename_over_target();  // no name of its own: written in place
}

// Gives the unnamed file the target's name. A new target is linked in directly; an existing
// one (or one that appeared meanwhile) is replaced through a hidden name that lives only from
// the link to the rename, with signals held back in between.
bool PendingFile::link_unnamed() {
    const std::string source = fd_path(unnamed_fd);
    // A signal that arrives meanwhile takes effect afterwards, when the file is in place,
    // instead of between the link and the rename.
    const SignalsHeld held;
    if (!replacing) {
        const std::string target = dir_path + target_name;
        if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST) return false;
    }
    if (!open_dir()) return false;
    remove_stale_temporaries(dir_fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temp_file_name();
        if (linkat(AT_FDCWD, source.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp_name = name;
            return rename_over_target();
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// Moves the file from its hidden name over the target; on failure removes the hidden name.
bool PendingFile::rename_over_target() {
    if (renameat(dir_fd, temp_name.c_str(), dir_fd, target_name.c_str()) != 0) {
        int saved = errno;
        discard();
        errno = saved;
        return false;
    }
    temp_name.clear();
    return true;
}

void PendingFile::discard() {
    if (stream) fclose(stream);
    stream = nullptr;
    if (unnamed_fd >= 0) close(unnamed_fd);  // an unnamed file vanishes with its last descriptor
    unnamed_fd = -1;
    if (!temp_name.empty()) unlinkat(dir_fd, temp_name.c_str(), 0);
    temp_name.clear();
}

WriteResult write_whole_file(const char* path, const void* data, size_t size) {
    PendingFile file;
    if (!file.open(path)) return WriteResult::from_errno(WriteOutcome::kNotOpened, errno);
    errno = 0;
    const bool written = fwrite(data, 1, size, file.stream) == size && fflush(file.stream) == 0;
    const int write_error = errno != 0 ? errno : EIO;
    if (!file.close_stream() || !written || !file.commit())
        return WriteResult::from_errno(WriteOutcome::kFailed, written ? errno : write_error);
    return {};
}
