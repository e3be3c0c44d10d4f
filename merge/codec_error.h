// The codec library's own error lines, kept off the console but not lost:
// when the output's writer refuses to open, the last one says why.
#ifndef MERGE_CODEC_ERROR_H
#define MERGE_CODEC_ERROR_H

#include <string>

// From now on the codec library's error lines are kept, the last one for
// last_codec_error; its other lines are dropped. Call it once the process's
// logs are silenced (silence_opencv_log), which it follows.
void keep_codec_errors();

// Forgets the error line kept so far; call it right before the call whose
// failure last_codec_error should explain.
void clear_codec_error();

// The last line that the codec library logged as an error since the last
// clear_codec_error, without its line end; empty when there was none. Safe
// to call from any thread.
std::string last_codec_error();

#endif
