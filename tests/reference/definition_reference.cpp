/*
 * An in-memory model of the definition store and its matcher. Add refuses old, undated or
 * duplicate definitions, stores the rest with lowercased signatures, and links each to the keyword
 * entries whose text its signature contains. Match sets each keyword's present flag from the text,
 * then tries in full only definitions whose flags are all set, in the table's iteration order. A
 * signature is a run of "length^@^fragment" segments, each ended by "~|~". Keywords hold raw
 * pointers to records, and records hold raw pointers to keyword flags, so RemoveById and RemoveOld
 * unlink a definition before erasing it.
 */
#include "reference/definition_reference.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace sigspam::reference {
namespace {

// 30 × 86400 seconds; a definition issued at or before now minus this is refused.
constexpr int64_t kThirtyDays = 2592000;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

// atoi; out-of-range values saturate.
int32_t Atoi(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  int sign = 1;
  if (*p == '+' || *p == '-') {
    if (*p == '-') sign = -1;
    ++p;
  }
  long long value = 0;
  while (*p >= '0' && *p <= '9') {
    // Digits stop accumulating once the value reaches 10^10, so a long input cannot overflow long
    // long yet still saturates: "99999999999" gives INT32_MAX.
    if (value < 10000000000LL) value = value * 10 + (*p - '0');
    ++p;
  }
  value *= sign;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

int LiteralDefinitionStore::Add(double issuedAt, int32_t id, std::string_view signature,
                                int32_t attribute1, int32_t attribute2, std::string_view dateText,
                                int64_t now) {
  // 1-2. Cut-off.
  const int64_t cutoff = now - kThirtyDays;
  // -1 marks an undated definition; both it and one issued exactly at the cutoff return 0.
  if (issuedAt == -1 || issuedAt <= static_cast<double>(cutoff)) return 0;
  // 3. Build the record.
  auto record = std::make_unique<LiteralDefinition>();
  record->issuedAt = issuedAt;
  record->id = id;
  record->signature = Lower(signature);
  record->attribute1 = attribute1;
  record->attribute2 = attribute2;
  record->dateText = std::string(dateText);
  // 5. Duplicate.
  if (table_.count(id) != 0) return 0;
  // 6. Insert.
  LiteralDefinition* added = record.get();
  table_[id] = std::move(record);
  // 7. Link existing keywords, in index order.
  bool linked = false;
  // Each record keeps a pointer to the present flag of every keyword it links to, and Match reads
  // those flags to gate the record.
  for (auto& entry : keywords_) {
    if (added->signature.find(entry->keyword) != std::string::npos) {
      entry->definitions.push_back(added);
      added->keywordFlags.push_back(&entry->present);
      linked = true;
    }
  }
  // 8. Create a keyword.
  if (!linked) {
    // No existing keyword matched, so one is made from the first segment's fragment, cut to 4
    // characters, and linked to every stored definition containing it, the new one included; a
    // signature without "~|~" is stored unlinked and still returns 1.
    const size_t end = added->signature.find("~|~");
    if (end == std::string::npos) return 1;
    const std::string first = added->signature.substr(0, end);
    const size_t split = first.find("^@^");
    // A first segment without "^@^" creates no keyword.
    if (split == std::string::npos) return 1;
    const std::string fragment = first.substr(split + 3);
    auto entry = std::make_unique<LiteralKeyword>();
    entry->keyword = fragment.size() < 4 ? fragment : fragment.substr(0, 4);
    for (auto& [otherId, other] : table_) {
      if (other->signature.find(entry->keyword) != std::string::npos) {
        entry->definitions.push_back(other.get());
        other->keywordFlags.push_back(&entry->present);
      }
    }
    keywords_.push_back(std::move(entry));
  }
  return 1;
}

void LiteralDefinitionStore::Unlink(int32_t id) {
  for (auto it = keywords_.begin(); it != keywords_.end();) {
    auto& list = (*it)->definitions;
    for (size_t i = 0; i < list.size();) {
      if (list[i]->id == id) {
        list.erase(list.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    if (list.empty()) {
      it = keywords_.erase(it);
    } else {
      ++it;
    }
  }
}

void LiteralDefinitionStore::RemoveById(int32_t id) {
  Unlink(id);
  table_.erase(id);
}

int LiteralDefinitionStore::RemoveOld(int64_t cutoff) {
  int removed = 0;
  auto it = table_.begin();
  while (it != table_.end()) {
    const LiteralDefinition& record = *it->second;
    if (record.issuedAt != -1 && static_cast<double>(cutoff) >= record.issuedAt) {
      Unlink(record.id);
      table_.erase(it);
      ++removed;
      it = table_.begin();  // restart the walk from the first definition
    } else {
      ++it;
    }
  }
  return removed;
}

void LiteralDefinitionStore::KeywordPass(std::string_view text) {
  for (auto& entry : keywords_) {
    entry->present = text.find(entry->keyword) != std::string_view::npos;
  }
}

bool LiteralSignatureMatches(const std::string& signature, const std::string& text,
                             int multiplier) {
  size_t sep = signature.find("~|~");
  if (sep == std::string::npos || sep == 0) return false;
  size_t start = 0;
  long long last = -1;
  while (true) {
    const std::string segment = signature.substr(start, sep - start);
    start = sep + 3;
    sep = signature.find("~|~", start);
    const size_t split = segment.find("^@^");
    if (split == std::string::npos) return false;  // malformed: the definition fails
    const int32_t l = Atoi(segment.substr(0, split));
    const std::string fragment = segment.substr(split + 3);
    const size_t from = static_cast<size_t>(last + 1);
    const size_t found = text.find(fragment, from);
    if (found == std::string::npos) return false;
    const long long b = static_cast<long long>(found);
    const long long c =
        l <= 0 ? 0
               : static_cast<long long>(multiplier) *
                     static_cast<long long>(std::floor(std::sqrt(static_cast<double>(l))));
    // Worked example: l = 100 and multiplier 2 give c = 2 × floor(sqrt(100)) = 20, so the fragment
    // must start strictly between offsets 80 and 120; with l <= 0, c is 0 and no offset passes.
    if (!(l - c < b && b < l + c)) return false;
    // The next fragment is searched from just past this one's end, so fragments must appear in
    // order without overlapping.
    last = b + static_cast<long long>(fragment.size()) - 1;
    if (sep == std::string::npos) return true;
  }
}

bool LiteralDefinitionStore::Match(std::string_view textView, int multiplier,
                                   std::string* resultList, int* definitionId) {
  const std::string text(textView);
  resultList->clear();
  // Empty text returns false before the keyword pass and leaves definitionId untouched.
  if (text.empty()) return false;
  KeywordPass(text);
  for (auto& entry : keywords_) {
    if (entry->keyword.empty()) entry->present = true;
  }
  if (table_.empty()) {
    *definitionId = 0;
    return false;
  }
  // A definition whose flags are all set is tried in full, and the first match appends "id," and
  // returns without trying later ones; when none matches, definitionId ends as 0.
  for (auto& [id, record] : table_) {
    bool pass = true;
    for (bool* flag : record->keywordFlags) {
      if (!*flag) {
        pass = false;
        break;
      }
    }
    if (!pass) continue;
    *definitionId = record->id;
    if (LiteralSignatureMatches(record->signature, text, multiplier)) {
      *resultList += std::to_string(record->id) + ",";
      return true;
    }
  }
  *definitionId = 0;
  return false;
}

}  // namespace sigspam::reference
