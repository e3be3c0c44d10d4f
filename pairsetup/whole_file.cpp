#include "pairsetup/whole_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The most symbolic links followed from a path to the file written.
constexpr int max_links = 40;

// Where a file written to `path` lands: `path` itself or, where it is a
// symbolic link, the file it names, followed link by link (a link is
// written through, never replaced). Empty, with `problem` set, when the
// links cannot be followed.
std::string landing_path(const std::string& path, std::string& problem)
{
    namespace fs = std::filesystem;
    fs::path at = path;
    for (int links = 0; links < max_links; ++links) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(at, error)))
            return at.string();
        const fs::path to = fs::read_symlink(at, error);
        if (error) {
            problem = error.message();
            return std::string();
        }
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    problem = std::strerror(ELOOP);
    return std::string();
}

// The permissions a file written to `path` gets: those it has, or for a
// new file what the umask leaves of read and write for all.
mode_t written_mode(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool write_all(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string write_whole(const std::string& path, const std::string& text)
{
    std::string problem;
    const std::string target = landing_path(path, problem);
    if (target.empty())
        return "cannot write " + path + ": " + problem;
    // A device or a pipe (/dev/null, /dev/stdout, a FIFO) is written into:
    // renaming a file over it would replace it.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && write_all(fd, text);
        const int error = errno;
        if (fd >= 0 && ::close(fd) != 0 && ok)
            return "cannot write " + path + ": " + std::strerror(errno);
        return ok ? std::string() : "cannot write " + path + ": " + std::strerror(error);
    }
    std::string scratch = target + ".XXXXXX";
    const int fd = ::mkstemp(scratch.data());
    if (fd < 0)
        return "cannot write " + path + ": " + std::strerror(errno);
    bool ok = ::fchmod(fd, written_mode(target)) == 0 && write_all(fd, text);
    ok = ok && ::fsync(fd) == 0;
    const int error = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(scratch.c_str(), target.c_str()) != 0) {
        const std::string why = std::strerror(ok ? errno : error);
        ::unlink(scratch.c_str());
        return "cannot write " + path + ": " + why;
    }
    return std::string();
}

