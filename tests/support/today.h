// Today's local date in the form records carry ("YYYY-MM-DD"), for
// fixtures whose records must stay inside the engine's 30-day window
// whatever day the suite runs. Header-only, so that benchmarks and fuzz
// targets can use it without linking the test support library.
#ifndef SIGSPAM_TESTS_SUPPORT_TODAY_H_
#define SIGSPAM_TESTS_SUPPORT_TODAY_H_

#include <ctime>
#include <string>

namespace sigspam::testing {

inline std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
  return text;
}

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_SUPPORT_TODAY_H_
