// storageErrorText: the storage layer's own failure text (cipher, Base64,
// time conversion, compression, cache files), separate from the host-facing
// last-error text. The cache reader copies it into the last-error text when
// a read fails. Any thread may set or read it (an ErrorText keeps each
// text whole).
#ifndef SIGSPAM_STORAGE_STORAGE_ERROR_H_
#define SIGSPAM_STORAGE_STORAGE_ERROR_H_

#include <string>

#include "base/error_text.h"

namespace sigspam {

inline constexpr int kStorageErrorSize = kErrorTextSize;

void SetStorageError(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StorageErrorText();
void ClearStorageError();

}  // namespace sigspam

#endif  // SIGSPAM_STORAGE_STORAGE_ERROR_H_
