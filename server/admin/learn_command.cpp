/*
 * Runs the learn command from start to end: it expands the sample paths and the optional ham
 * directory, opens the store, publishes the stored omissions and collects the stored definitions
 * page by page. It then reads ham and samples, asks PlanDefinitions for new signatures, and stores
 * them dated today unless this is a dry run. Omissions are published before any text is read,
 * because the samples and ham are normalised with that list in place. The rows are built one per
 * plan definition, in order, so index d means the same definition in plan.definitions, rows and
 * each campaign's definitions.
 */
#include "server/admin/learn_command.h"

#include <iostream>
#include <memory>

#include "definitions/omission_list.h"
#include "server/admin/admin_commands.h"
#include "server/admin/learn_plan.h"
#include "server/admin/learn_samples.h"
#include "server/admin/validation.h"
#include "server/db/store.h"

namespace sigspam::server {
namespace {

constexpr int kDefinitionPage = 1000;

// Gives the normaliser the omission list engines will have.
Status PublishServerOmissions(Store* store) {
  std::vector<OmissionRow> rows;
  Status s = store->Omissions(&rows);
  if (!s.ok()) return s;
  // Clearing first makes the published list exactly the stored rows, with no staged entry left
  // over.
  ClearStagedOmissions();
  for (const OmissionRow& row : rows) {
    AddOmission(row.id, row.firstText, row.number, row.secondText, row.thirdText, row.omittedText,
                row.fifthText);
  }
  PublishOmissions();
  return Status::Ok();
}

Status StoredDefinitions(Store* store, std::vector<PublishedDefinition>* definitions) {
  // Pages by ID: each call asks for up to kDefinitionPage rows after the last ID seen. With 2500
  // stored definitions the pages hold 1000, 1000 and 500, and the short page ends the loop. With
  // exactly 2000, a third, empty page ends it, so rows.back() is only read on a full page.
  for (int32_t after = 0;;) {
    std::vector<DefinitionRow> rows;
    if (Status s = store->DefinitionsAfter(after, kDefinitionPage, &rows); !s.ok()) return s;
    for (DefinitionRow& row : rows) definitions->push_back({row.id, std::move(row.signature)});
    if (rows.size() < static_cast<size_t>(kDefinitionPage)) return Status::Ok();
    after = rows.back().id;
  }
}

std::string DefinitionName(const LearnOptions& options, const DefinitionRow& row) {
  // In a dry run the rows never went through AddDefinitions, so they keep the ID they were built
  // with, and that ID is not printed.
  return options.dryRun ? std::string("new definition") : "definition " + std::to_string(row.id);
}

void PrintReport(const LearnOptions& options, const std::vector<LearnSample>& samples,
                 const LearnPlan& plan, const std::vector<DefinitionRow>& rows) {
  // The members of all campaigns are summed, and the rest of samples.size() is reported as in no
  // campaign.
  size_t inCampaigns = 0;
  for (const Campaign& campaign : plan.campaigns) inCampaigns += campaign.members.size();
  std::cout << "campaigns: " << plan.campaigns.size() << " (" << inCampaigns
            << " samples); samples in no campaign: " << samples.size() - inCampaigns << '\n';
  for (size_t c = 0; c < plan.campaigns.size(); ++c) {
    const Campaign& campaign = plan.campaigns[c];
    std::cout << "campaign " << c + 1 << ": " << campaign.members.size() << " samples, from "
              << samples[campaign.members.front()].name << '\n';
    for (const auto& [id, caught] : campaign.published)
      std::cout << "  stored definition " << id << " already catches " << caught << '\n';
    // campaign.definitions holds indices into plan.definitions, and rows mirrors it, so d picks
    // both the plan entry and the row with its signature.
    for (size_t d : campaign.definitions) {
      std::cout << "  " << DefinitionName(options, rows[d]) << " catches "
                << plan.definitions[d].catches.size() << " of " << campaign.members.size() << ": "
                << rows[d].signature << '\n';
    }
    if (!campaign.note.empty()) std::cout << "  no campaign definition: " << campaign.note << '\n';
    for (size_t i : campaign.members) {
      if (!plan.problem[i].empty())
        std::cout << "  not caught: " << samples[i].name << ": " << plan.problem[i] << '\n';
    }
  }
}

}  // namespace

int LearnCommand(const std::string& database, const LearnOptions& options) {
  const std::string command = "learn";
  std::vector<std::string> sampleFiles, hamFiles;
  std::string error;
  if (!ExpandPaths(options.samples, &sampleFiles, &error) ||
      (!options.hamDirectory.empty() && !ExpandPaths({options.hamDirectory}, &hamFiles, &error))) {
    PrintCommandError(command, error);
    return 1;
  }
  std::unique_ptr<Store> store;
  std::vector<PublishedDefinition> published;
  Status s = Store::Open(database, &store);
  if (s.ok()) s = PublishServerOmissions(store.get());
  if (s.ok()) s = StoredDefinitions(store.get(), &published);
  if (!s.ok()) {
    PrintCommandError(command, s.message());
    return 1;
  }

  HamCorpus ham;
  size_t hamTaken = 0;
  if (!ReadHam(hamFiles, &ham, &hamTaken, &error)) {
    PrintCommandError(command, error);
    return 1;
  }
  if (!hamFiles.empty())
    std::cout << "ham messages read: " << hamTaken << " of " << hamFiles.size() << '\n';
  std::vector<LearnSample> samples(sampleFiles.size());
  for (size_t i = 0; i < sampleFiles.size(); ++i) {
    if (!ReadSample(sampleFiles[i], &samples[i], &error)) {
      PrintCommandError(command, error);
      return 1;
    }
  }

  const LearnPlan plan = PlanDefinitions(samples, ham, published, LearnSettings{});
  std::vector<DefinitionRow> rows;
  for (const PlannedDefinition& definition : plan.definitions) {
    DefinitionRow row;
    row.signature = definition.signature;
    // Only the signature and the date are set; the IDs printed below are read from rows after
    // AddDefinitions.
    row.dateText = TodayDateText();
    rows.push_back(std::move(row));
  }
  // All rows go to AddDefinitions in one call. If it fails, the command ends before printing
  // anything about the samples.
  if (!rows.empty() && !options.dryRun) {
    s = store->AddDefinitions(&rows);
    if (!s.ok()) {
      PrintCommandError(command, "nothing was stored: " + s.message());
      return 1;
    }
  }

  size_t alreadyCaught = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    // A nonzero publishedCatch[i] is the ID of a stored definition that catches sample i. A sample
    // caught that way is never listed as skipped, even when problem[i] is set.
    if (plan.publishedCatch[i] != 0) {
      ++alreadyCaught;
      std::cout << "already caught by definition " << plan.publishedCatch[i] << ": "
                << samples[i].name << '\n';
    } else if (!plan.problem[i].empty()) {
      std::cout << "skipped " << samples[i].name << ": " << plan.problem[i] << '\n';
    }
  }
  for (size_t d = 0; d < rows.size(); ++d) {
    const PlannedDefinition& definition = plan.definitions[d];
    std::cout << (options.dryRun ? "would learn"
                                 : "learned definition " + std::to_string(rows[d].id))
              << " from ";
    // A non-negative campaign is an index into plan.campaigns, printed from 1. Otherwise the
    // definition was made for one sample, the first one it catches.
    if (definition.campaign >= 0) {
      std::cout << "campaign " << definition.campaign + 1 << " (catches "
                << definition.catches.size() << " of "
                << plan.campaigns[static_cast<size_t>(definition.campaign)].members.size()
                << " samples)";
    } else {
      std::cout << samples[definition.catches.front()].name;
    }
    std::cout << ": " << definition.fragments << " fragments: " << rows[d].signature << '\n';
  }
  if (options.report) PrintReport(options, samples, plan, rows);
  std::cout << (options.dryRun ? "definitions found: " : "definitions stored: ") << rows.size()
            << " of " << samples.size() << " samples";
  if (!plan.campaigns.empty()) std::cout << " in " << plan.campaigns.size() << " campaigns";
  if (alreadyCaught > 0) std::cout << "; " << alreadyCaught << " already caught";
  std::cout << std::endl;
  // Samples the stored definitions already catch were learned before.
  return rows.empty() && alreadyCaught == 0 ? 1 : 0;
}

}  // namespace sigspam::server
