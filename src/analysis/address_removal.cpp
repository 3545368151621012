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

  // One pass over the field: lowers it, splits it into entries at ";" and
  // "," (consecutive separators and separators at either end give no
  // entry), drops the first "<" ... ">" part of each entry and every space.
  void AddField(const char* field) {
    if (bounds_.empty()) bounds_.push_back(0);
    const size_t length = std::strlen(field);
    const size_t base = arena_.size();
    arena_.resize(base + length);  // the entries never grow past the field
    char* const start = arena_.data();
    char* out = start + base;
    char* entry = out;     // where the current entry began
    char* open = nullptr;  // where its first "<" was written
    bool closed = false;   // its first "<" found its ">"
    for (size_t i = 0; i <= length; ++i) {
      const char c = i < length ? LowerAsciiByte(field[i]) : ';';
      if (c == ';' || c == ',') {
        // An unclosed "<" stays with what follows it.
        if (out > entry) bounds_.push_back(static_cast<size_t>(out - start));
        entry = out;
        open = nullptr;
        closed = false;
        continue;
      }
      if (c == '<' && open == nullptr) {
        open = out;
      } else if (c == '>' && open != nullptr && !closed) {
        out = open;  // the bracketed part goes, both ends included
        closed = true;
        continue;
      }
      *out = c;
      out += c != ' ' ? 1 : 0;
    }
    arena_.resize(static_cast<size_t>(out - start));
  }

  // The removal texts in order; valid until the next AddField.
  const std::vector<std::string_view>& Texts() {
    texts_.clear();
    for (size_t e = 0; e + 1 < bounds_.size(); ++e) {
      const std::string_view whole(arena_.data() + bounds_[e], bounds_[e + 1] - bounds_[e]);
      const size_t at = whole.find('@');
      texts_.push_back(whole);
      if (at != 0) texts_.push_back(whole.substr(0, at));
      if (at != std::string_view::npos && at + 1 < whole.size())
        texts_.push_back(whole.substr(at + 1));
    }
    return texts_;
  }

 private:
  std::string arena_;           // the entries, one after another
  std::vector<size_t> bounds_;  // entry e is arena_[bounds_[e], bounds_[e + 1])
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
