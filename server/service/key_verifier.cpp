/*
 * Answers from the remembered results under a shared lock, hashes a new key against every stored
 * salt outside any lock, then records the result under an exclusive lock.
 */
#include "server/service/key_verifier.h"

#include <mutex>

#include "server/db/key_hashing.h"

namespace sigspam::server {

bool KeyVerifier::Accepts(const std::string& protectedKey) const {
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (accepted_.count(protectedKey)) return true;
    if (refused_.count(protectedKey)) return false;
  }
  bool found = false;
  for (const StoredKeyHash& key : keys_) {
    if (HashProtectedKey(key.salt, protectedKey) == key.hash) {
      found = true;
      break;
    }
  }
  std::unique_lock<std::shared_mutex> lock(mutex_);
  if (found) {
    accepted_.insert(protectedKey);
  } else {
    // All refusals are dropped at the bound, keeping memory capped.
    if (refused_.size() >= kMaxRememberedRefusals) refused_.clear();
    refused_.insert(protectedKey);
  }
  return found;
}

}  // namespace sigspam::server
