#include "analysis/address_removal.h"

#include <cstring>
#include <string_view>

#include "analysis/text_primitives.h"

namespace sigspam {
namespace {

void RemoveEntry(std::string* text, std::string_view rawEntry, std::string* entry) {
  entry->assign(rawEntry);
  const size_t lt = entry->find('<');
  if (lt != std::string::npos) {
    const size_t gt = entry->find('>', lt);
    if (gt != std::string::npos) entry->erase(lt, gt - lt + 1);
  }
  RemoveCharacters(entry, " ");
  const std::string_view whole(*entry);
  const size_t at = whole.find('@');
  const std::string_view local = whole.substr(0, at);
  const std::string_view domain =
      at == std::string_view::npos ? std::string_view() : whole.substr(at + 1);
  // The local part is a prefix of the whole entry: where it does not occur,
  // neither does the entry, and both removals would find nothing.
  if (local.empty() || FindBytes(*text, local) != std::string_view::npos) {
    const bool removed = ReplaceAll(text, whole, "");
    // The same text again finds something only if the first pass changed
    // the text.
    if (local.size() != whole.size() || removed) ReplaceAll(text, local, "");
  }
  ReplaceAll(text, domain, "");
}

}  // namespace

void RemoveAddressList(std::string* text, const char* field) {
  const size_t length = std::strlen(field);
  if (length == 0) return;
  std::string copy(field, length);
  ToLowerAscii(&copy);
  std::string entry;
  size_t start = 0;
  while (start < copy.size()) {
    const size_t end = copy.find_first_of(";,", start);
    const size_t stop = end == std::string::npos ? copy.size() : end;
    // Consecutive separators and separators at either end give no entry.
    if (stop > start) RemoveEntry(text, std::string_view(copy).substr(start, stop - start), &entry);
    start = stop + 1;
  }
}

}  // namespace sigspam
