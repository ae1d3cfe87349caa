#include "tools/image_output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/exit_status.h"

namespace {

// The temporary file beside OUT while it is written, removed if a signal ends the program.
char temp_path[PATH_MAX];
volatile sig_atomic_t temp_exists;
const int fatal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXFSZ};

extern "C" void remove_temp_and_die(int sig)
{
    if (temp_exists)
        unlink(temp_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

void catch_fatal_signals()
{
    for (const int sig : fatal_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue; // ignored by whoever started us (nohup): stays ignored
        struct sigaction sa = {};
        sa.sa_handler = remove_temp_and_die;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

namespace {

// Holds the fatal signals off while the temporary file comes into being or is renamed,
// so that temp_exists always says whether it is there.
struct signals_held {
    sigset_t old;
    signals_held()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : fatal_signals)
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};


} // namespace

// OUT is written to a new file beside it, in the same directory so that the rename
// is atomic; a device or a FIFO named as OUT is written in place.
int open_output(const std::string& path, output& out)
{
    if (path == "-") {
        out.name = "standard output";
        out.stream = stdout;
        out.standard = true;
        return exit_clean;
    }
    out.name = path;
    std::string target = path;
    const mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask; // as for any new file
    uid_t owner = static_cast<uid_t>(-1);
    gid_t group = static_cast<gid_t>(-1);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr)
            target = resolved; // the file the link points to is replaced, the link kept
    }
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return cannot("create", out.name);
        }
        if (!S_ISREG(st.st_mode)) {
            out.stream = std::fopen(path.c_str(), "wb");
            return out.stream != nullptr ? exit_clean : cannot("open", out.name);
        }
        if (access(target.c_str(), W_OK) != 0)
            return cannot("write", out.name); // as opening it for writing would refuse
        mode = st.st_mode & 0777; // a replaced file keeps its permissions
        owner = st.st_uid;
        group = st.st_gid;
    }
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = target.substr(dir.size()).substr(0, 200);
    const std::string name = dir + "." + base + ".XXXXXX";
    if (name.size() >= sizeof temp_path) {
        errno = ENAMETOOLONG;
        return cannot("create", out.name);
    }
    int fd;
    {
        signals_held held;
        std::memcpy(temp_path, name.c_str(), name.size() + 1);
        fd = mkostemp(temp_path, O_CLOEXEC);
        temp_exists = fd >= 0;
    }
    if (fd < 0)
        return cannot("create", out.name);
    out.target = target;
    // The replaced file's owner where we may give it (as root); else at least its group.
    if (owner != static_cast<uid_t>(-1) && fchown(fd, owner, group) != 0)
        (void)!fchown(fd, static_cast<uid_t>(-1), group);
    if (fchmod(fd, mode) != 0 || (out.stream = fdopen(fd, "wb")) == nullptr) {
        const int error = errno;
        close(fd);
        unlink(temp_path);
        temp_exists = 0;
        errno = error;
        return cannot("create", out.name);
    }
    return exit_clean;
}

void discard_output(output& out)
{
    if (!out.standard && out.stream != nullptr)
        std::fclose(out.stream);
    out.stream = nullptr;
    if (!out.target.empty()) {
        signals_held held;
        unlink(temp_path);
        temp_exists = 0;
    }
}

// Everything written, flushed and closed, then the rename: only now is OUT replaced.
int commit_output(output& out)
{
    if (std::fflush(out.stream) != 0 || std::ferror(out.stream)) {
        const int error = errno;
        discard_output(out);
        errno = error;
        return cannot("write", out.name);
    }
    if (out.standard)
        return exit_clean;
    const int closed = std::fclose(out.stream);
    out.stream = nullptr;
    if (closed != 0) {
        const int error = errno;
        discard_output(out);
        errno = error;
        return cannot("write", out.name);
    }
    if (out.target.empty())
        return exit_clean;
    signals_held held;
    if (rename(temp_path, out.target.c_str()) != 0) {
        const int error = errno;
        unlink(temp_path);
        temp_exists = 0;
        errno = error;
        return cannot("write", out.name);
    }
    temp_exists = 0;
    return exit_clean;
}


