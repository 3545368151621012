/*
 * Turns a raw message into the texts that classification reads, and into the normalized text the
 * matcher scans. DecomposeForClassification clears the record and runs ProcessString.
 * ClassifiedTexts copies the body and four address lists from the result. DecomposeMessageTexts
 * and DecomposeAndNormalize chain these steps, so every caller sees the same texts.
 */
#include "analysis/message_texts.h"

#include "analysis/message_decomposition.h"
#include "analysis/normalizer.h"

namespace sigspam {
namespace {

// c_str() ends at the first NUL, so the copy stops there: "a\0b" becomes "a".
std::string UpToNul(const std::string& text) { return std::string(text.c_str()); }

}  // namespace

bool DecomposeForClassification(std::string_view message, MessageFields* fields,
                                std::string* reason) {
  fields->Clear();
  if (ProcessString(message, fields)) return true;
  // A zero length marks an empty message; otherwise the last diagnostic is reported, or a generic
  // reason when none was set.
  if (fields->length == 0) {
    *reason = "the message is empty";
  } else {
    *reason = fields->diagnostic.empty() ? "the decomposition failed" : fields->diagnostic;
  }
  return false;
}

MessageTexts ClassifiedTexts(const MessageFields& fields) {
  MessageTexts texts;
  texts.body = UpToNul(fields.body);
  texts.to = UpToNul(fields.to);
  texts.cc = UpToNul(fields.cc);
  texts.from = UpToNul(fields.from);
  texts.replyTo = UpToNul(fields.replyTo);
  return texts;
}

bool DecomposeMessageTexts(std::string_view message, MessageTexts* texts, std::string* reason) {
  *texts = MessageTexts();
  MessageFields fields;
  if (!DecomposeForClassification(message, &fields, reason)) return false;
  *texts = ClassifiedTexts(fields);
  return true;
}

std::string NormalizeMessageTexts(const MessageTexts& texts,
                                  const std::vector<std::string>& omittedTexts) {
  std::string normalized = texts.body;
  // NormalizeText rewrites the copied body in place; the address lists go in as C strings, so each
  // one also stops at its first NUL.
  NormalizeText(&normalized, texts.to.c_str(), texts.cc.c_str(), texts.from.c_str(),
                texts.replyTo.c_str(), omittedTexts);
  return normalized;
}

bool DecomposeAndNormalize(std::string_view message, const std::vector<std::string>& omittedTexts,
                           std::string* normalized, std::string* reason) {
  MessageTexts texts;
  if (!DecomposeMessageTexts(message, &texts, reason)) return false;
  *normalized = NormalizeMessageTexts(texts, omittedTexts);
  return true;
}

}  // namespace sigspam
