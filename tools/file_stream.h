// The raw bytes of a file or of standard input as an InputStream, read
// with the system's own calls (no text-mode translation anywhere). One
// implementation per system (file_stream_posix.cpp, file_stream_windows.cpp);
// input_stream.h builds the format recognition on top.
#ifndef SIGSPAM_TOOLS_FILE_STREAM_H_
#define SIGSPAM_TOOLS_FILE_STREAM_H_

#include <memory>
#include <string>

#include "input_stream.h"

namespace sigspam::cli {

// Opens `path` for reading. Null with the system's reason in *error.
// A directory may open and fail at its first read (error() says so).
std::unique_ptr<InputStream> OpenFileStream(const std::string& path, std::string* error);

// The process's standard input; the end of a pipe is the end of the data.
std::unique_ptr<InputStream> StandardInputStream();

}  // namespace sigspam::cli

#endif  // SIGSPAM_TOOLS_FILE_STREAM_H_
