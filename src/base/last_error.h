// lastErrorDescription: the failure text the host reads with
// GetLastErrorDescription. A later failure overwrites it; only
// ClearLastErrorDescription empties it. Every text starts with the name of
// the failing operation and a colon.
//
// Any thread may set or read it (an ErrorText keeps each text whole).
#ifndef SIGSPAM_BASE_LAST_ERROR_H_
#define SIGSPAM_BASE_LAST_ERROR_H_

#include <string>

#include "base/error_text.h"

namespace sigspam {

inline constexpr int kLastErrorSize = kErrorTextSize;

// Formats printf-style into the 1,024-byte text (cut to fit).
void SetLastError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Copies the text with its terminator into `buffer` (1,024 bytes).
void CopyLastError(char* buffer);

std::string LastError();
bool LastErrorIsEmpty();
void ClearLastError();

}  // namespace sigspam

#endif  // SIGSPAM_BASE_LAST_ERROR_H_
