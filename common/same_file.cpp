/*
 * Two paths name one file when both can be stat'ed and have the same device and inode. A path that
 * does not exist matches nothing.
 */
#include "common/same_file.h"

#include <sys/stat.h>

bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
