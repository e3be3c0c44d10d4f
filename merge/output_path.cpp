/*
 * Checks the output video's path for the merge: whether it names the configuration file, an input
 * video or a chapter of one, whether its extension is one of the known containers, and why the
 * writer refused to open it. That last check tries the open itself. An existing file is opened for
 * writing without truncating it, and a missing one is created exclusively and then removed. The
 * errno from a failed open becomes a path refusal; a successful open puts the blame on the writer,
 * with the codec library's last logged error.
 */
#include "merge/output_path.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/chapter_list.h"
#include "common/same_file.h"
#include "merge/codec_error.h"

namespace {

// The containers in which OpenCV's writer stores "mp4v" with an index, so
// that the finished file plays and its frame count can be read back.
constexpr const char* known_extensions[] = {"mp4", "mov", "mkv", "avi"};
constexpr const char* known_list = ".mp4, .mov, .mkv or .avi";

std::string directory_of(const std::string& path)
{
    // Examples: "clips/out.mp4" gives "clips", "/out.mp4" gives "/" (the slash at 0 is the root)
    // and "out.mp4" gives ".".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The writer refused a path that can be written: its own reason, as far as
// the codec library logged one.
output_refusal writer_refusal()
{
    const std::string reason = last_codec_error();
    std::string text = "the video writer refused it";
    if (!reason.empty())
        text += " (the codec library said: " + reason + ")";
    return {output_refusal::cause::writer, text};
}

output_refusal path_refusal(std::string text)
{
    return {output_refusal::cause::path, std::move(text)};
}

}  // namespace

std::string output_clash(const std::string& output_video, const std::string& config_file,
                         const pair_config& config)
{
    // Appended to every clash message, so each one tells the user what to do.
    const char* refusal = "; choose another output path";
    if (same_file(output_video, config_file))
        return "output video " + output_video + " is the configuration file " + config_file +
               refusal;
    if (same_file(output_video, config.first.path))
        return "output video " + output_video + " is the first camera's video " +
               config.first.path + refusal;
    if (same_file(output_video, config.second.path))
        return "output video " + output_video + " is the second camera's video " +
               config.second.path + refusal;
    // A take in chapters: none of its chapters either.
    for (const auto& [eye, which] : {std::pair{&config.first, "first"}, std::pair{&config.second, "second"}}) {
        // Only a chapter list is read here. Each of its chapters' paths is compared with the
        // output, since the list's own path was already compared above.
        if (!is_chapter_list(eye->path))
            continue;
        for (const chapter_entry& chapter : read_chapter_list(eye->path).chapters)
            if (same_file(output_video, chapter_path(eye->path, chapter.name)))
                return "output video " + output_video + " is a chapter of the " + which +
                       " camera's video " + eye->path + refusal;
    }
    // Empty means no clash was found.
    return std::string();
}

std::string output_extension_problem(const std::string& output_video)
{
    // Only the name after the last slash is searched for a dot, so "out.d/clip" counts as having
    // no extension.
    const std::size_t slash = output_video.rfind('/');
    const std::string name =
        slash == std::string::npos ? output_video : output_video.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // Both "clip" and "clip." lack an extension and get the same message.
    if (dot == std::string::npos || dot + 1 == name.size())
        return "the file name needs one of the extensions " + std::string(known_list);
    std::string extension = name.substr(dot + 1);
    // Lowercased so that "OUT.MP4" matches "mp4".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* known : known_extensions)
        if (extension == known)
            return std::string();
    // The extension is quoted as the user wrote it, not lowercased.
    return "the writer makes " + std::string(known_list) + " files, not ." + name.substr(dot + 1);
}

output_refusal output_open_problem(const std::string& output_video)
{
    struct stat st {};
    // An existing path is opened without O_TRUNC, so a file that fails this probe keeps its
    // contents.
    if (::stat(output_video.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return path_refusal("it is a directory");
        const int fd = ::open(output_video.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return path_refusal(std::strerror(errno));
        ::close(fd);
        // The path is writable, so the writer's own reason is what remains.
        return writer_refusal();
    }
    const std::string directory = directory_of(output_video);
    // O_EXCL creates the file only if it is still absent.
    const int fd = ::open(output_video.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Saved before building strings, which may change errno.
        const int error = errno;
        if (error == ENOENT)
            return path_refusal("the directory " + directory + " does not exist");
        if (error == ENOTDIR)
            return path_refusal("a part of its path is not a directory");
        return path_refusal("cannot create a file in the directory " + directory + ": " +
                            std::strerror(error));
    }
    ::close(fd);
    ::unlink(output_video.c_str());
    // The file created for the probe was unlinked just above, so the check leaves nothing behind.
    return writer_refusal();
}
