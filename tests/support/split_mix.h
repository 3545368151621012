// SplitMix64: a seeded sequence of numbers that is the same on every
// platform and standard library (the <random> distributions are not), for
// tests whose generated cases must repeat exactly from their seed.
// Header-only.
#ifndef SIGSPAM_TESTS_SUPPORT_SPLIT_MIX_H_
#define SIGSPAM_TESTS_SUPPORT_SPLIT_MIX_H_

#include <cstddef>
#include <cstdint>

namespace sigspam::testing {

class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // A number in [0, n); n > 0.
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

 private:
  uint64_t state_;
};

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_SUPPORT_SPLIT_MIX_H_
