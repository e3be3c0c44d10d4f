/*
 * Reads the pair configuration file and echoes its values. echo_pair_config counts three values
 * per camera (path, circle, start) across both cameras and stops after `values`. read_pair_config
 * parses with parse_pair_config, echoes whatever was read even when parsing failed, then prints
 * the error.
 */
#include "merge/pair_config_file.h"

#include <sys/stat.h>

void echo_pair_config(std::FILE* echo, const pair_config& config, int values)
{
    int echoed = 0;
    for (const eye_source* eye : {&config.first, &config.second}) {
        // With values = 4: the first camera's path, circle and start, then the second camera's
        // path only.
        if (echoed++ < values)
            std::fprintf(echo, "%s\n", eye->path.c_str());
        if (echoed++ < values)
            std::fprintf(echo, "%d %d %d\n", eye->circle.x, eye->circle.y, eye->circle.r);
        if (echoed++ < values)
            std::fprintf(echo, "%d\n", eye->start);
    }
}

std::optional<pair_config> read_pair_config(const char* config_file)
{
    // A directory opens for reading here but holds no lines.
    struct stat st {};
    std::FILE* in = std::fopen(config_file, "rt");
    if (in != nullptr && ::fstat(::fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(in);
        in = nullptr;
    }
    if (in == nullptr) {
        std::fprintf(stderr, "cannot open config file %s\n", config_file);
        return std::nullopt;
    }
    const config_reading reading = parse_pair_config(in, config_file);
    std::fclose(in);
    // Echoed before the error, so the values read before the bad line come first.
    echo_pair_config(stderr, reading.config, reading.values);
    if (!reading.ok) {
        std::fprintf(stderr, "%s\n", reading.error.c_str());
        return std::nullopt;
    }
    return reading.config;
}
