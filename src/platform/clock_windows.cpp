// The system's millisecond tick count, which wraps like the header says.
#if defined(_WIN32)

#include <windows.h>

#include "platform/clock.h"

namespace sigspam {

uint32_t TickCountMs() { return GetTickCount(); }

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace sigspam

#endif  // _WIN32
