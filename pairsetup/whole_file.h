// A file that pairsetup writes (the configuration, a take's list of
// chapters): whole or not at all.
#ifndef PAIRSETUP_WHOLE_FILE_H
#define PAIRSETUP_WHOLE_FILE_H

#include <string>

// Writes `text` to `path` whole or not at all: into a temporary file beside
// the file it lands on, then renamed into place, so that what stood there
// stays whole until then. A symbolic link is written through, never
// replaced, and a device or a pipe (/dev/null, a FIFO) is written into,
// never replaced. A new file gets the permissions the umask leaves of read
// and write for all; a file that was there keeps its own. Why not, as
// "cannot write PATH: REASON", or empty.
std::string write_whole(const std::string& path, const std::string& text);

#endif
