#include "server/admin/learn_command.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>

#include "definitions/definition_store.h"
#include "definitions/matcher.h"
#include "definitions/omission_list.h"
#include "server/admin/admin_commands.h"
#include "server/admin/import_parsing.h"
#include "server/admin/learn_fragments.h"
#include "server/admin/message_normalizing.h"
#include "server/admin/validation.h"
#include "server/db/store.h"

namespace sigspam::server {
namespace {

namespace fs = std::filesystem;

// The matcher's tolerance multiplier, as the engine's classification uses it.
constexpr int kMatchMultiplier = 5;

// Files named directly, then the files of named directories, in name order.
bool ExpandPaths(const std::vector<std::string>& paths, std::vector<std::string>* files,
                 std::string* error) {
  for (const std::string& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      std::vector<std::string> inside;
      for (const auto& entry : fs::directory_iterator(path, ec)) {
        if (entry.is_regular_file()) inside.push_back(entry.path().string());
      }
      if (ec) {
        *error = "cannot read the directory " + path;
        return false;
      }
      std::sort(inside.begin(), inside.end());
      files->insert(files->end(), inside.begin(), inside.end());
    } else if (fs::is_regular_file(path, ec)) {
      files->push_back(path);
    } else {
      *error = "no such file or directory: " + path;
      return false;
    }
  }
  return true;
}

// Gives the normaliser the omission list engines will have.
Status PublishServerOmissions(Store* store) {
  std::vector<OmissionRow> rows;
  Status s = store->Omissions(&rows);
  if (!s.ok()) return s;
  ClearStagedOmissions();
  for (const OmissionRow& row : rows) {
    AddOmission(row.id, row.firstText, row.number, row.secondText, row.thirdText, row.omittedText,
                row.fifthText);
  }
  PublishOmissions();
  return Status::Ok();
}

// A store holding one definition, to ask the engine's matcher about it
// alone.
class SingleDefinition {
 public:
  explicit SingleDefinition(const std::string& signature) {
    const int64_t now = std::time(nullptr);
    store_.Add(static_cast<double>(now), 1, signature, 0, 0, TodayDateText(), now);
  }
  bool Matches(const std::string& text) {
    std::string resultList;
    int definitionId = 0;
    return MatchDefinitions(store_, text, kMatchMultiplier, &resultList, &definitionId);
  }

 private:
  DefinitionStore store_;
};

}  // namespace

int LearnCommand(const std::string& database, const LearnOptions& options) {
  const std::string command = "learn";
  std::vector<std::string> samples, hamFiles;
  std::string error;
  if (!ExpandPaths(options.samples, &samples, &error) ||
      (!options.hamDirectory.empty() && !ExpandPaths({options.hamDirectory}, &hamFiles, &error))) {
    PrintCommandError(command, error);
    return 1;
  }
  std::unique_ptr<Store> store;
  Status s = Store::Open(database, &store);
  if (s.ok()) s = PublishServerOmissions(store.get());
  if (!s.ok()) {
    PrintCommandError(command, s.message());
    return 1;
  }

  HamCorpus ham;
  std::vector<std::string> hamTexts;
  for (const std::string& file : hamFiles) {
    std::string raw, normalized, reason;
    if (!ReadFileOrStandardInput(file, &raw, &error)) {
      PrintCommandError(command, error);
      return 1;
    }
    // A ham message the engine cannot decompose is never classified, so
    // it cannot be matched either.
    if (!NormalizeMessage(std::move(raw), &normalized, &reason)) continue;
    ham.Add(normalized);
    hamTexts.push_back(std::move(normalized));
  }
  if (!hamFiles.empty())
    std::cout << "ham messages read: " << hamTexts.size() << " of " << hamFiles.size() << '\n';

  std::vector<DefinitionRow> rows;
  std::vector<std::string> sources;
  std::vector<std::string> summaries;
  std::set<std::string> signatures;
  for (const std::string& file : samples) {
    std::string raw, normalized, reason;
    if (!ReadFileOrStandardInput(file, &raw, &error)) {
      PrintCommandError(command, error);
      return 1;
    }
    std::vector<Fragment> fragments;
    if (!NormalizeMessage(std::move(raw), &normalized, &reason) ||
        !ChooseFragments(normalized, ham, &fragments, &reason)) {
      std::cout << "skipped " << file << ": " << reason << '\n';
      continue;
    }
    DefinitionRow row;
    row.signature = SignatureText(fragments);
    row.dateText = TodayDateText();
    if (!(s = CheckDefinition(row)).ok()) {
      std::cout << "skipped " << file << ": " << s.message() << '\n';
      continue;
    }
    // The engine's own matcher has the last word.
    SingleDefinition candidate(row.signature);
    if (!candidate.Matches(normalized)) {
      std::cout << "skipped " << file << ": the signature does not match its own sample\n";
      continue;
    }
    const auto hamMatch =
        std::find_if(hamTexts.begin(), hamTexts.end(),
                     [&](const std::string& text) { return candidate.Matches(text); });
    if (hamMatch != hamTexts.end()) {
      std::cout << "skipped " << file << ": the signature matches ham message "
                << hamFiles[static_cast<size_t>(hamMatch - hamTexts.begin())] << '\n';
      continue;
    }
    if (!signatures.insert(row.signature).second) {
      std::cout << "skipped " << file << ": same definition as an earlier sample\n";
      continue;
    }
    summaries.push_back(std::to_string(fragments.size()) + " fragments over " +
                        std::to_string(normalized.size()) + " normalised bytes: " + row.signature);
    sources.push_back(file);
    rows.push_back(std::move(row));
  }

  if (!rows.empty() && !options.dryRun) {
    s = store->AddDefinitions(&rows);
    if (!s.ok()) {
      PrintCommandError(command, "nothing was stored: " + s.message());
      return 1;
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    std::cout << (options.dryRun ? "would learn from "
                                 : "learned definition " + std::to_string(rows[i].id) + " from ")
              << sources[i] << ": " << summaries[i] << '\n';
  }
  std::cout << (options.dryRun ? "definitions found: " : "definitions stored: ") << rows.size()
            << " of " << samples.size() << " samples" << std::endl;
  return rows.empty() ? 1 : 0;
}

}  // namespace sigspam::server
