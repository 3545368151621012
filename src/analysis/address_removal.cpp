#include "analysis/address_removal.h"

#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "analysis/ordered_removal.h"
#include "analysis/text_primitives.h"

namespace sigspam {
namespace {

// The removals asked for by some fields, in order: for each entry the
// entry itself (A), its local part and its domain. Empty texts are left
// out: they remove nothing.
class Removals {
 public:
  void Clear() {
    arena_.clear();
    bounds_.clear();
  }

  void AddField(const char* field) {
    const size_t length = std::strlen(field);
    if (length == 0) return;
    field_.assign(field, length);
    ToLowerAscii(&field_);
    // Entries at ";" and ","; consecutive separators and separators at
    // either end give no entry.
    const char* data = field_.data();
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
      if (i == length || data[i] == ';' || data[i] == ',') {
        if (i > start) AddEntry(std::string_view(data + start, i - start));
        start = i + 1;
      }
    }
  }

  // The removal texts in order; valid until the next AddField.
  const std::vector<std::string_view>& Texts() {
    texts_.clear();
    for (size_t e = 0; e + 1 < bounds_.size(); ++e) {
      const std::string_view whole(arena_.data() + bounds_[e], bounds_[e + 1] - bounds_[e]);
      const size_t at = whole.find('@');
      texts_.push_back(whole);
      if (at != 0) texts_.push_back(whole.substr(0, at));
      if (at != std::string_view::npos && at + 1 < whole.size()) texts_.push_back(whole.substr(at + 1));
    }
    return texts_;
  }

 private:
  void AddEntry(std::string_view raw) {
    // The first "<" ... ">" part goes, then every space.
    size_t lt = raw.find('<');
    size_t gt = lt == std::string_view::npos ? lt : raw.find('>', lt);
    if (gt == std::string_view::npos) lt = gt = raw.size();
    if (bounds_.empty()) bounds_.push_back(0);
    const size_t begin = arena_.size();
    arena_.resize(begin + raw.size());
    char* out = arena_.data() + begin;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (i == lt) {
        i = gt;
        continue;
      }
      *out = raw[i];
      out += raw[i] != ' ' ? 1 : 0;
    }
    arena_.resize(static_cast<size_t>(out - arena_.data()));
    if (arena_.size() == begin) return;  // empty entry
    bounds_.push_back(arena_.size());
  }

  std::string field_;
  std::string arena_;            // the entries, one after another
  std::vector<size_t> bounds_;   // entry e is arena_[bounds_[e], bounds_[e + 1])
  std::vector<std::string_view> texts_;
};

void Apply(std::string* text, std::initializer_list<const char*> fields) {
  static thread_local Removals removals;
  removals.Clear();
  for (const char* field : fields) removals.AddField(field);
  RemoveInOrder(text, removals.Texts());
}

}  // namespace

void RemoveAddressList(std::string* text, const char* field) { Apply(text, {field}); }

void RemoveAddressLists(std::string* text, const char* to, const char* cc, const char* from,
                        const char* replyTo) {
  Apply(text, {to, cc, from, replyTo});
}

}  // namespace sigspam
