#include "merge/codec_error.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The kept error line. The codec library logs from whichever thread calls
// it (the cameras' decoders, the writer's encoder, its own threads).
std::mutex codec_error_lock;
std::string codec_error;

void keep_codec_error(void*, int level, const char* format, std::va_list args)
{
    if (level > AV_LOG_ERROR || format == nullptr)
        return;
    char line[512];
    const int length = std::vsnprintf(line, sizeof line, format, args);
    if (length <= 0)
        return;
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty())
        return;
    std::lock_guard<std::mutex> hold(codec_error_lock);
    codec_error = text;
}

}  // namespace

void keep_codec_errors()
{
    av_log_set_callback(keep_codec_error);
}

void clear_codec_error()
{
    std::lock_guard<std::mutex> hold(codec_error_lock);
    codec_error.clear();
}

std::string last_codec_error()
{
    std::lock_guard<std::mutex> hold(codec_error_lock);
    return codec_error;
}
