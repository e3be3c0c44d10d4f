// Whether two paths name one file: how the programs keep what they write
// from landing on what they read.
#ifndef COMMON_SAME_FILE_H
#define COMMON_SAME_FILE_H

#include <string>

// Whether the two paths name one file (both exist, same device and inode).
bool same_file(const std::string& a, const std::string& b);

#endif
