// Charset conversion through glibc's iconv.
#if !defined(_WIN32)

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/charset.h"

namespace sigspam {
namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);
constexpr size_t kMaxCharsetName = 64;

// Opening a descriptor loads and initialises a conversion module: far more
// work than converting a typical text part. Each thread keeps the few
// descriptors it used last.
class DescriptorCache {
 public:
  ~DescriptorCache() {
    for (Entry& entry : entries_) {
      if (entry.descriptor != kNoDescriptor) iconv_close(entry.descriptor);
    }
  }

  // A descriptor in its initial shift state, or kNoDescriptor for an
  // unknown charset. Unknown names are cached too: hostile mail repeats
  // them.
  iconv_t Get(std::string_view from, const char* to) {
    for (Entry& entry : entries_) {
      if (entry.used && entry.from == from && std::strcmp(entry.to, to) == 0) {
        entry.lastUse = ++clock_;
        if (entry.descriptor != kNoDescriptor) {
          iconv(entry.descriptor, nullptr, nullptr, nullptr, nullptr);
        }
        return entry.descriptor;
      }
    }
    Entry* victim = &entries_[0];
    for (Entry& entry : entries_) {
      if (!entry.used) {
        victim = &entry;
        break;
      }
      if (entry.lastUse < victim->lastUse) victim = &entry;
    }
    if (victim->used && victim->descriptor != kNoDescriptor) iconv_close(victim->descriptor);
    victim->used = true;
    victim->from.assign(from);
    victim->to = to;
    victim->lastUse = ++clock_;
    victim->descriptor = iconv_open(to, victim->from.c_str());
    return victim->descriptor;
  }

 private:
  struct Entry {
    bool used = false;
    std::string from;
    const char* to = nullptr;
    iconv_t descriptor = kNoDescriptor;
    unsigned long lastUse = 0;
  };
  Entry entries_[8];
  unsigned long clock_ = 0;
};

thread_local DescriptorCache descriptors;

// iconv wants a NUL-terminated name; a name with a NUL or of absurd length
// is no charset.
bool UsableName(std::string_view charset) {
  return !charset.empty() && charset.size() <= kMaxCharsetName &&
         charset.find('\0') == std::string_view::npos;
}

// Runs the conversion; `replace` chooses between failing on the first bad
// byte and putting "?" for it.
bool Convert(iconv_t cd, std::string_view text, std::string* out, bool replace, size_t* invalid) {
  out->resize(text.size() + 16);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  size_t used = 0;
  // The first pass converts; the second (null input) ends a stateful
  // source's shift state.
  for (bool flushing = false;;) {
    char* outPtr = out->data() + used;
    size_t outLeft = out->size() - used;
    const size_t result = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                   : iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    used = out->size() - outLeft;
    if (result == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        out->resize(out->size() * 2 + 16);
        continue;
      }
      if (!replace || flushing) return false;
      // EILSEQ: malformed or without a mapping; EINVAL: cut short at the end.
      ++*invalid;
      if (out->size() - used < 1) out->resize(out->size() * 2 + 16);
      (*out)[used++] = '?';
      if (errno == EINVAL) {
        inLeft = 0;
      } else {
        ++in;
        --inLeft;
      }
      continue;
    }
    if (flushing) break;
    flushing = true;
  }
  out->resize(used);
  return true;
}

}  // namespace

bool ConvertCharset(std::string_view text, std::string_view charset, const char* target,
                    std::string* out) {
  out->clear();
  if (!UsableName(charset)) return false;
  iconv_t cd = descriptors.Get(charset, target);
  if (cd == kNoDescriptor) return false;
  size_t invalid = 0;
  return Convert(cd, text, out, /*replace=*/false, &invalid);
}

bool ConvertCharsetReplacing(std::string_view text, std::string_view charset, const char* target,
                             std::string* out, size_t* invalid) {
  out->clear();
  *invalid = 0;
  if (!UsableName(charset)) return false;
  iconv_t cd = descriptors.Get(charset, target);
  if (cd == kNoDescriptor) return false;
  return Convert(cd, text, out, /*replace=*/true, invalid);
}

}  // namespace sigspam

#endif  // !_WIN32
