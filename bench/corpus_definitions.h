// The message corpus and definitions drawn from it, for the benchmarks
// that classify whole messages.
//
// The definitions are built from the corpus spam itself: fragments of the
// spam messages' normalised texts at their own offsets, the way the
// service makes them. Spam therefore matches (stopping the matcher early,
// as it would for known spam), while ham is judged against every
// candidate.
#ifndef SIGSPAM_BENCH_CORPUS_DEFINITIONS_H_
#define SIGSPAM_BENCH_CORPUS_DEFINITIONS_H_

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "analysis/message_decomposition.h"
#include "definitions/definition_store.h"
#include "engine/classification.h"

namespace sigspam::bench {

struct CorpusMessage {
  bool spam = false;
  std::string text;
  std::string normalized;  // of the decomposed body, for drawing definitions
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The corpus messages (read at run time from ../shared/corpus) without
// their leading mbox "From " line, spam first, each kind in name order,
// with their normalised bodies. Empty when the corpus is absent.
inline std::vector<CorpusMessage> LoadCorpusMessages() {
  std::vector<CorpusMessage> messages;
  for (const char* kind : {"spam", "ham"}) {
    const std::filesystem::path directory = std::filesystem::path(SIGSPAM_CORPUS_DIR) / kind;
    if (!std::filesystem::is_directory(directory)) continue;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      if (entry.is_regular_file()) paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      CorpusMessage m;
      m.spam = std::string(kind) == "spam";
      m.text = ReadWholeFile(path);
      if (m.text.rfind("From ", 0) == 0) {
        const size_t end = m.text.find('\n');
        m.text.erase(0, end == std::string::npos ? m.text.size() : end + 1);
      }
      MessageFields fields;
      if (DecomposeMessage("", m.text.c_str(), &fields)) {
        m.normalized = fields.body;
        NormalizeWithPublishedOmissions(&m.normalized, fields.to.c_str(), fields.cc.c_str(),
                                        fields.from.c_str(), fields.replyTo.c_str());
      }
      messages.push_back(std::move(m));
    }
  }
  return messages;
}

// A definition drawn from one spam text: 3 to 6 fragments of 8 to 30
// bytes, in order, each at the offset of its first occurrence after the
// previous one (the occurrence the matcher judges). Empty if the text
// does not yield one.
inline std::string DrawSignature(const std::string& text, std::mt19937_64& random) {
  auto uniform = [&](size_t low, size_t high) {
    return std::uniform_int_distribution<size_t>(low, high)(random);
  };
  const size_t limit = std::min<size_t>(text.size(), 5000);
  if (limit < 100) return std::string();
  const int count = static_cast<int>(uniform(3, 6));
  std::string signature;
  size_t searchFrom = 0;
  size_t position = uniform(1, limit / 2);
  for (int i = 0; i < count; ++i) {
    const size_t length = uniform(8, 30);
    if (position + length > limit) return std::string();
    const std::string fragment = text.substr(position, length);
    position = text.find(fragment, searchFrom);  // never past the original spot
    if (position == 0) return std::string();     // an offset of 0 never matches
    signature += std::to_string(position) + "^@^" + fragment + "~|~";
    searchFrom = position + length;
    position = searchFrom + uniform(0, 300);
  }
  return signature;
}

// Adds `wanted` definitions drawn from the spam's normalised texts, dated
// an hour ago, to the process-wide store; returns how many it added.
inline int LoadCorpusDefinitions(const std::vector<CorpusMessage>& messages, int wanted) {
  std::vector<const std::string*> texts;
  for (const CorpusMessage& m : messages) {
    if (m.spam && m.normalized.size() >= 100) texts.push_back(&m.normalized);
  }
  if (texts.empty()) return 0;
  std::mt19937_64 random(20240601);
  const double issuedAt = static_cast<double>(std::time(nullptr) - 3600);
  int loaded = 0;
  for (int id = 1; loaded < wanted && id <= 4 * wanted; ++id) {
    const std::string& text = *texts[random() % texts.size()];
    const std::string signature = DrawSignature(text, random);
    if (!signature.empty()) loaded += AddDefinition(issuedAt, id, signature, 0, 0, "2002-08-22");
  }
  return loaded;
}

}  // namespace sigspam::bench

#endif  // SIGSPAM_BENCH_CORPUS_DEFINITIONS_H_
