// A plain, step-by-step implementation of the definition store's keyword
// rules and of the signature matcher, kept only as the yardstick for the
// production code: differential tests prove the production store and
// matcher equal to it, and benchmarks measure them against it.
//
// It does exactly what the rules say and nothing clever: every keyword is
// searched in every new signature, every stored signature is searched for
// every new keyword, the matcher searches the text once per keyword and
// walks every definition. Iteration order is ascending ID, like the engine.
#ifndef SIGSPAM_TESTS_REFERENCE_DEFINITION_REFERENCE_H_
#define SIGSPAM_TESTS_REFERENCE_DEFINITION_REFERENCE_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sigspam::reference {

struct LiteralKeyword;

struct LiteralDefinition {
  double issuedAt = -1;
  int32_t id = 0;
  std::string signature;
  int32_t attribute1 = 0;
  int32_t attribute2 = 0;
  std::string dateText;
  std::vector<bool*> keywordFlags;  // the `present` flags of the linked keywords
};

struct LiteralKeyword {
  std::string keyword;
  std::vector<LiteralDefinition*> definitions;
  bool present = false;
};

class LiteralDefinitionStore {
 public:
  // 1 added, 0 refused (undated, at or before now - 30 days, duplicate ID).
  int Add(double issuedAt, int32_t id, std::string_view signature, int32_t attribute1,
          int32_t attribute2, std::string_view dateText, int64_t now);
  void RemoveById(int32_t id);
  int RemoveOld(int64_t cutoff);

  // The matcher, step by step.
  bool Match(std::string_view text, int multiplier, std::string* resultList, int* definitionId);

  // Only the keyword pass of the matcher: one search of the text per
  // keyword.
  void KeywordPass(std::string_view text);

  const std::map<int32_t, std::unique_ptr<LiteralDefinition>>& table() const { return table_; }
  const std::list<std::unique_ptr<LiteralKeyword>>& keywords() const { return keywords_; }

 private:
  void Unlink(int32_t id);

  std::map<int32_t, std::unique_ptr<LiteralDefinition>> table_;  // ascending ID
  std::list<std::unique_ptr<LiteralKeyword>> keywords_;          // creation order
};

// The signature check of one definition against a text, step by step
// (segment loop with atoi offsets and the strict window), for a non-empty
// text.
bool LiteralSignatureMatches(const std::string& signature, const std::string& text, int multiplier);

}  // namespace sigspam::reference

#endif  // SIGSPAM_TESTS_REFERENCE_DEFINITION_REFERENCE_H_
