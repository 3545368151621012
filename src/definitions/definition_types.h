// The records of the definition store: spam definitions, keyword index
// entries and omission rules.
//
// Ownership: the store (definition_store.h) owns every DefinitionRecord and
// the keyword index (keyword_index.h) owns every KeywordEntry.
//
// Links between definitions and keywords are not stored as lists: a
// definition is linked to exactly the keyword entries whose keyword occurs
// in its signature and that were created after its `linkedAfter` mark (0
// unless it was unlinked), so the store finds them by scanning the
// signature through the keyword index, and each entry keeps only how many
// definitions it is linked to. At a million definitions with a dozen or
// more links each, lists in both directions would cost more than the
// signatures themselves, and removing a definition would mean searching
// the lists of its keywords, some of which hold a large part of the store.
#ifndef SIGSPAM_DEFINITIONS_DEFINITION_TYPES_H_
#define SIGSPAM_DEFINITIONS_DEFINITION_TYPES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sigspam {

struct KeywordEntry;
struct DefinitionRecord;

// A definition as the matcher finds it in an anchor list: with its ID and
// the presence slots (KeywordPresence::bytes()) of up to three more of its
// keywords, so that most definitions whose keywords are missing from a
// text are skipped without reading the record. Unused checks hold slot 0,
// which is always present. In a gram list (gram_index.h) it also carries
// the window in which its anchor gram must start.
struct AnchoredDefinition {
  DefinitionRecord* record = nullptr;
  int32_t id = 0;
  // Gram lists only: the anchor gram's segment offset, that offset's
  // integer square root (at most 46,340 for a 32-bit offset), and the
  // gram's position in the fragment (the store anchors only at positions
  // below 65,536). With multiplier m the gram must start strictly between
  // offset + gramOffset - m * root and offset + gramOffset + m * root.
  int32_t offset = 0;
  uint32_t checks[3] = {0, 0, 0};
  uint16_t root = 0;
  uint16_t gramOffset = 0;
};
// A million of them sit in the gram index's table at up to half load (28
// bytes on 32-bit systems, whose pointers are smaller).
static_assert(sizeof(void*) != 8 || sizeof(AnchoredDefinition) == 32);

// One spam definition. Its texts belong to the store's table
// (definition_table.h), which keeps them as long as the record.
struct DefinitionRecord {
  double issuedAt = -1;                     // seconds since 1970 of the definition's date; -1: none
  int32_t id = 0;                           // service record ID; unique in the store
  int32_t attribute1 = 0;                   // first integer attribute of the reply record
  int32_t attribute2 = 0;                   // second integer attribute of the reply record
  static constexpr int32_t attribute3 = 0;  // always 0 for an added definition
  static constexpr int32_t attribute4 = 0;  // always 0 for an added definition

  // Bookkeeping of the store's indexes; meaningless outside the store.
  // Packed to 4-byte alignment so that it fills the space after the
  // attributes: a million records are 8 MB smaller for it.
#pragma pack(push, 4)
  struct IndexState {
    uint32_t slot = 0;            // position in the store's slot table
    uint32_t anchorPosition = 0;  // position in its keyword's (or the store's) list
    union {
      uint64_t gram = 0;     // if inGrams: the gram it is listed under
      KeywordEntry* anchor;  // else: the linked keyword it is listed under, if any
    };
    // Linked to the keywords occurring in `signature` whose entries have a
    // creation sequence above this (see the top of this file).
    uint64_t linkedAfter = 0;
    bool live = false;      // the slot holds a stored definition
    bool canMatch = false;  // the signature is well formed enough to ever match
    bool anchored = false;  // listed where the matcher finds it (see the store)
    bool inGrams = false;   // listed in the gram index (gram_index.h) under `gram`

    // The keyword it is listed under, or null (also when in the gram index).
    KeywordEntry* anchorEntry() const { return inGrams ? nullptr : anchor; }
  } index;
#pragma pack(pop)

  std::string_view signature;         // signature text (see signature.h), ASCII letters lowered
  const std::string* date = nullptr;  // the date field as received, shared by the table

  std::string_view dateText() const { return date != nullptr ? *date : std::string_view(); }
};
static_assert(sizeof(void*) != 8 || sizeof(DefinitionRecord) == 72);

// A definition to add, as the update service hands it over; the texts are
// the caller's and only read while it is added.
struct NewDefinition {
  double issuedAt = -1;
  int32_t id = 0;
  std::string_view signature;
  int32_t attribute1 = 0;
  int32_t attribute2 = 0;
  std::string_view dateText;
};

// One entry of the keyword index.
struct KeywordEntry {
  // 0 to 4 bytes: the start of the first fragment of the definition that
  // created the entry.
  std::string keyword;
  // How many definitions are linked to the entry: those whose signature
  // contains `keyword` (see the top of this file). Never 0 while the entry
  // exists. Leaves out the definitions stored before the entry while the
  // store defers its links (DefinitionStore::LinkDeferredKeywords).
  uint32_t definitionCount = 0;

  // Bookkeeping of the keyword index and the store.
  struct IndexState {
    uint64_t sequence = 0;      // creation number; the index's order
    size_t position = 0;        // position in the index's creation-order table
    uint32_t presenceSlot = 0;  // this entry's byte in KeywordPresence::bytes()
    uint64_t mark = 0;          // scratch stamp for de-duplicating walks
    // The definitions the matcher reaches through this entry: a subset of
    // its linked definitions holding each matchable definition under exactly one of
    // its keywords.
    std::vector<AnchoredDefinition> anchored;
  } index;
};

// One omission rule, fields in the order of the omission reply record.
struct OmissionRecord {
  int32_t id = 0;
  std::string firstText;
  int32_t number = 0;
  std::string secondText;
  std::string thirdText;    // ASCII letters lowered
  std::string omittedText;  // ASCII letters lowered; cut out of every message
  std::string fifthText;
};

}  // namespace sigspam

#endif  // SIGSPAM_DEFINITIONS_DEFINITION_TYPES_H_
