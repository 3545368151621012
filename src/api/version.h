// The engine's version, reported by GetVersionMajor, GetVersionMinor and
// FillString("version").
#ifndef SIGSPAM_API_VERSION_H_
#define SIGSPAM_API_VERSION_H_

namespace sigspam {

inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 51;

}  // namespace sigspam

#endif  // SIGSPAM_API_VERSION_H_
