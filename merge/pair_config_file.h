// twinwarp's reading of its pair configuration file: the file opened, its
// values read and echoed on standard error as the merge reports them.
#ifndef MERGE_PAIR_CONFIG_FILE_H
#define MERGE_PAIR_CONFIG_FILE_H

#include <cstdio>
#include <optional>

#include "common/pair_config.h"

// Writes the echo of the first `values` values of `config` to `echo`, one
// line each: a camera's path, its circle with the radius as written ("962
// 538 600") and its start, the first camera's, then the second's.
void echo_pair_config(std::FILE* echo, const pair_config& config, int values);

// Opens `config_file`, reads it and echoes its values on standard error,
// and closes it. A file that cannot be opened ("cannot open config file
// PATH") or is malformed (after the echo of the values before the wrong
// line) is reported on standard error, and the result is empty.
std::optional<pair_config> read_pair_config(const char* config_file);

#endif
