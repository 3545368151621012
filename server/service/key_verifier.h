// Recognises the service keys that engines send (their protected form, p0)
// from the stored salted hashes. Each key has a salt of its own, so a key
// not seen before is hashed once per stored key; the answer is then
// remembered, so that engines polling all day cost one lookup. Accepted
// keys are few (one protected form per stored key); refused ones are
// remembered up to a bound, then forgotten all at once. A verifier belongs
// to one generation of the data, so removed keys stop working with it.
// Thread-safe.
#ifndef SIGSPAM_SERVER_SERVICE_KEY_VERIFIER_H_
#define SIGSPAM_SERVER_SERVICE_KEY_VERIFIER_H_

#include <cstddef>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "server/db/store.h"

namespace sigspam::server {

class KeyVerifier {
 public:
  static constexpr size_t kMaxRememberedRefusals = 4096;

  explicit KeyVerifier(std::vector<StoredKeyHash> keys) : keys_(std::move(keys)) {}

  bool Accepts(const std::string& protectedKey) const;
  size_t size() const { return keys_.size(); }

 private:
  const std::vector<StoredKeyHash> keys_;
  mutable std::shared_mutex mutex_;
  mutable std::unordered_set<std::string> accepted_;
  mutable std::unordered_set<std::string> refused_;
};

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_SERVICE_KEY_VERIFIER_H_
