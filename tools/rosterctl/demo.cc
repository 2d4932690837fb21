// rosterctl demo: the main job on one console root. It lays the root out,
// seeds groups and clients and a flat table, and plays rounds of client
// reports through the merge; between the rounds the console moves clients
// to another group and raises a pending task on others, and the account at
// the end shows that both survive the reports. Then the dashboard, the
// removal of the clients that stopped reporting, and the server events that
// the removal wrote.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "roster/roster.h"
#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/console_root.h"
#include "tools/rosterctl/dashboard.h"
#include "tools/rosterctl/inactivity.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/seeding.h"
#include "tools/rosterctl/server_events.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

// Plays a whole console life on one root and checks its own outcome. Run seeds the stores, keeps
// each client's latest report in memory, and in every round derives the next report from it with
// NextReport and merges the pair into the database. Before the reports of round 2 it changes
// groups and tasks in the database alone, so the later merges show whether such changes survive.
// It then prints the figures, removes inactive clients and compares the removal with the forecast
// and the event log. The checks that can fail the demo as a whole come last, after the full
// account is printed.
struct DemoOptions {
  int clients = 3000;
  int groups = 4;
  int rounds = 3;
  int flat = 200;
  bool reset = false;
};

constexpr const char* kPrefix = "{DE300000-0000-4000-8000-";
constexpr int kMoveEvery = 10;  // the console moves every 10th client of group 1
constexpr int kTaskEvery = 15;  // and raises a rollback task on every 15th client
constexpr DWORD kSummaryHours = 24;
// Every 5th client stops reporting: at the end its last connection is 90
// hours old or older.
constexpr DWORD kPruneHours = 72;

// The steady clock is used because a change of the system time during a run cannot make the
// duration jump or go negative.
double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the client reports in round `round`: it connected again, some
// clients drop off or come back, some upgrade their OS, some find viruses.
CLIENTTABLEREC NextReport(const CLIENTTABLEREC& previous, int i, int round, int* osChanges) {
  // Starting from the previous report leaves group, policy and pending tasks as they were seeded,
  // since a report never picks up what the console changed in the database.
  CLIENTTABLEREC next = previous;
  // Clients 4, 9, 14 and so on fall further behind each round: 60 hours in round 1, 90 in round 2,
  // 120 in round 3. Two rounds are thus the least that takes them past kPruneHours.
  next.caInfo.stLastConnection = HoursAgo(i % 5 == 4 ? 30 * (round + 1) : 0);
  // The XOR flips the bit, so a client that is picked again returns to its former state. Client 5
  // is picked in round 1 and next in round 7.
  if ((i + round) % 6 == 0) next.caInfo.dwStatus ^= 0x2;
  // Each round picks another remainder: client 18 changes in round 1 and takes version (18 + 1) %
  // 4 = 3. From round 17 on no remainder matches, so these changes stop; the virus counts below
  // stop likewise from round 23.
  if (i % 17 == round) {
    SetFieldText(next.osInfo.wszOSVersion, kSeedOsVersions[(i + round) % 4]);
    ++*osChanges;
  }
  if (i % 23 == round) next.avInfo.dwNewVirusCount += 1;
  // Every 9th client keeps an update 100 hours old, well past kSummaryHours, so that the dashboard
  // has clients that are not up to date.
  next.avInfo.stLastUpdate = HoursAgo(i % 9 == 0 ? 100 : 1);
  return next;
}

// The database goes first, and a failure there throws before roster.dat is touched. The file name
// is appended directly, so the root must end in a separator.
void EmptyRoot(const Context& ctx) {
  if (!ResetClientTable()) throw Failure("the client database cannot be emptied");
  std::error_code ec;
  std::filesystem::remove(ctx.root + "roster.dat", ec);
}

void Run(Context& ctx, const DemoOptions& o) {
  ctx.Prepare();
  const auto start = std::chrono::steady_clock::now();
  const std::vector<LayoutStep> steps = LayOutConsoleRoot(ctx.root, FindModuleFolder(""));
  DWORD count = 0;
  if (!GetClientTableRecordCount(&count)) throw Failure("cannot count the clients");
  std::error_code ec;
  const bool hasTable = std::filesystem::exists(ctx.root + "roster.dat", ec);
  // Either store having content stops the demo unless --reset is given. Besides mixing with the
  // seeded clients, existing ones could be taken by the removal at the end, which goes by hours
  // alone and not by the demo's prefix.
  if (count > 0 || hasTable) {
    if (!o.reset) {
      throw Failure(
          fmt::format("console root {} holds {} clients{}: give --reset to empty it for "
                      "the demo",
                      ctx.root, count, hasTable ? " and a roster.dat" : ""));
    }
    EmptyRoot(ctx);
  }
  fmt::print("console root {}{}\n", ctx.root,
             steps.empty() ? "" : fmt::format(" ({} things laid out)", steps.size()));

  SeedPlan plan;
  plan.clients = o.clients;
  plan.groups = o.groups;
  plan.prefix = kPrefix;
  plan.flat = o.flat;
  const SeedResult seeded = Seed(plan);
  fmt::print("seeded {} clients in groups 0 to {}, {} of them also in roster.dat\n",
             seeded.clientsAdded, o.groups, seeded.flatWritten);

  std::vector<CLIENTTABLEREC> last;
  last.reserve(static_cast<size_t>(o.clients));
  // These must be built with the same group count and prefix as the plan, because each one serves
  // as the previous report in the client's first merge.
  for (int i = 0; i < o.clients; ++i) last.push_back(SeedClient(i, o.groups, kPrefix));

  std::vector<int> moved;
  std::vector<int> tasked;
  // The clients move to the highest group. The option's limit of 1000 keeps the number within a
  // WORD.
  const WORD target = static_cast<WORD>(o.groups);
  for (int round = 1; round <= o.rounds; ++round) {
    // The changes need a report before and a report after them, which is why the option demands at
    // least 2 rounds.
    if (round == 2) {
      // The console's own changes, made between two reports of each client.
      for (int i = 0; i < o.clients; ++i) {
        const char* guid = last[i].caInfo.szClientGUID;
        // The division numbers blocks of groups + 1 clients, and every 10th block qualifies. With
        // 4 groups, clients 0 to 4 are block 0 and 50 to 54 are block 10; only those in group 1
        // move.
        if (last[i].caInfo.wGroupID == 1 && (i / (o.groups + 1)) % kMoveEvery == 0 && target != 1) {
          if (!SetClientGroupIDByGUID(guid, target)) throw Failure("moving a client failed");
          moved.push_back(i);
        }
        if (i % kTaskEvery == 7) {
          CAINFO agent;
          // The record is read after the move above, so a client picked for both is written back
          // with its new group.
          if (!GetClientAgentInfoByGUID(guid, &agent)) throw Failure("reading a client failed");
          // OR-ing the bit in keeps other tasks that are already pending.
          agent.dwfOfflineTask |= AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID;
          if (!SetClientAgentInfoByGUID(guid, &agent)) throw Failure("raising a task failed");
          tasked.push_back(i);
        }
      }
      fmt::print(
          "console: moved {} clients of group 1 to group {}; raised a rollback task on {} "
          "clients\n",
          moved.size(), target, tasked.size());
    }
    const auto roundStart = std::chrono::steady_clock::now();
    int osChanges = 0;
    Progress progress(fmt::format("round {}", round), static_cast<uint64_t>(o.clients));
    for (int i = 0; i < o.clients; ++i) {
      const CLIENTTABLEREC report = NextReport(last[i], i, round, &osChanges);
      DWORD error = 0;
      // Both reports still carry the group and tasks from before the console's changes. Only a
      // merge that leaves fields alone when the two reports agree on them can preserve those
      // changes, and the count after the rounds tests exactly that.
      if (!MergeAndUpdateClientRecordEx(report.caInfo.szClientGUID, &last[i], &report, 0, &error)) {
        throw Failure(fmt::format("merging the report of client {} failed (database error {})",
                                  report.caInfo.szClientGUID, error));
      }
      // This report becomes the base of the next comparison, so it is stored only once the merge
      // has succeeded.
      last[i] = report;
      progress.Step();
    }
    const double seconds = Since(roundStart);
    fmt::print("round {}: {} reports merged in {:.2f} s ({:.0f}/s), {} OS changes\n", round,
               o.clients, seconds, seconds > 0 ? o.clients / seconds : 0.0, osChanges);
  }

  int movesKept = 0;
  int tasksKept = 0;
  for (int i : moved) {
    CLIENTTABLEREC rec;
    // A client that cannot be read counts as a lost change. The policy is compared with the group
    // number too, so the check relies on the target group having the policy of the same number.
    if (GetClientTableRecByGUID(last[i].caInfo.szClientGUID, &rec) &&
        rec.caInfo.wGroupID == target && rec.caInfo.wPolicyID == target) {
      ++movesKept;
    }
  }
  for (int i : tasked) {
    CAINFO agent;
    if (GetClientAgentInfoByGUID(last[i].caInfo.szClientGUID, &agent) &&
        (agent.dwfOfflineTask & AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID)) {
      ++tasksKept;
    }
  }
  fmt::print(
      "after {} rounds: {} of {} moved clients are still in group {} (policy {}); {} of {} "
      "pending tasks are still raised\n",
      o.rounds, movesKept, moved.size(), target, target, tasksKept, tasked.size());

  // The flat table: one client leaves, one is found by name.
  if (seeded.flatWritten > 1) {
    // The index assumes that the flat table holds the first clients in order: with 200 written,
    // the one that leaves is last[199].
    const CLIENTTABLEREC& gone = last[static_cast<size_t>(seeded.flatWritten - 1)];
    if (!DeleteClientTableRecByIP(gone.caInfo.dwIPAddress)) throw Failure("flat delete failed");
    CLIENTTABLEREC found;
    const std::u16string name = u"seed-pc-1";
    if (!GetClientTableRecByName(name.c_str(), &found)) throw Failure("flat lookup failed");
    fmt::print("roster.dat: {} left {}; seed-pc-1 is {} at {}\n",
               FieldText(gone.caInfo.wszComputerName), FormatIp(gone.caInfo.dwIPAddress),
               found.caInfo.szClientGUID, FormatIp(found.caInfo.dwIPAddress));
  }

  // The dashboard, then the clients that stopped reporting go, each with
  // its entry in the server event log.
  fmt::print("\ndashboard summary (up to date and inactive: {} hours)\n", kSummaryHours);
  PrintDashboard(ReadDashboard(kSummaryHours), -1);
  fmt::print("\n");
  PrintHealth(ReadHealth(kSummaryHours), kSummaryHours);
  // The forecast has to be taken before the removal. It sizes the progress display and is compared
  // with the real number afterwards.
  const size_t predicted = CountWouldRemove(kPruneHours);
  // Taken before the first removal, so that no entry written by it can be older than this time.
  const int64_t pruneStart = static_cast<int64_t>(std::time(nullptr));
  std::vector<std::string> removed;
  {
    Progress progress("removing inactive clients", predicted);
    RemoveInactive(kPruneHours, [&](const CLIENTTABLEREC& rec) {
      removed.push_back(FieldText(rec.caInfo.wszComputerName));
      progress.Step();
    });
  }
  std::string names;
  // Joins at most three names, with a comma before each but the first; the message adds "..." when
  // more clients went.
  for (size_t i = 0; i < removed.size() && i < 3; ++i) names += (i ? ", " : "") + removed[i];
  fmt::print("\npruned {} clients not connected for more than {} hours{}{}\n", removed.size(),
             kPruneHours,
             names.empty() ? "" : fmt::format(" ({}{})", names, removed.size() > 3 ? ", ..." : ""),
             removed.size() == predicted ? ", the number `prune --dry-run` gave" : "");
  // The removal's entries are the newest ones, written since it started.
  const std::vector<ServerEvent> written =
      removed.empty() ? std::vector<ServerEvent>{}
                      : ReadNewestServerEvents(ctx.root, pruneStart, removed.size());
  fmt::print("server event log: {} new entries; the newest:\n", written.size());
  Table events({"TIME (UTC)", "TYPE", "MESSAGE"});
  for (size_t i = 0; i < written.size() && i < 3; ++i) {
    const ServerEvent& e = written[i];
    events.Row({UtcText(e.time), std::to_string(e.type), e.text});
  }
  events.Print();
  fmt::print("\n");

  if (!GetClientTableRecordCount(&count)) throw Failure("cannot count the clients");
  fmt::print("done in {:.1f} s: {} clients in the client database\n", Since(start), count);
  // The GUID in the hint is the prefix, the number padded to 12 digits and a closing brace, so 1
  // ends in 000000000001}.
  fmt::print(
      "next:\n  rosterctl summary --hours 2\n  rosterctl health\n  rosterctl events -n 5\n"
      "  rosterctl group move-clients --from 2 --to {}\n  rosterctl client list --group {}\n"
      "  rosterctl client show {}{:012}}}\n  rosterctl db backup console.db\n  rosterctl table "
      "check\n"
      "  rosterctl trace --level 1\n",
      target, target, kPrefix, 1);
  if (movesKept != static_cast<int>(moved.size()) || tasksKept != static_cast<int>(tasked.size())) {
    throw Failure("the console's changes did not survive the reports");
  }
  // Forecast, removed clients and log entries must agree, because each removal is expected to
  // write one entry.
  if (removed.size() != predicted || written.size() != removed.size()) {
    throw Failure(fmt::format("{} clients were to go, {} went, {} events were written", predicted,
                              removed.size(), written.size()));
  }
}

}  // namespace

// The options live in a shared pointer that the callback copies, since parsing fills them and runs
// the callback after this function has returned.
void AddDemoCommand(CLI::App& app, Context& ctx) {
  auto o = std::make_shared<DemoOptions>();
  CLI::App* cmd = app.add_subcommand("demo", "Run the main job on the console root");
  cmd->add_option("-n,--clients", o->clients, "clients")
      ->check(CLI::Range(2, 200000))
      ->capture_default_str();
  cmd->add_option("-g,--groups", o->groups, "groups besides group 0")
      ->check(CLI::Range(2, 1000))
      ->capture_default_str();
  cmd->add_option("-r,--rounds", o->rounds, "rounds of reports")
      ->check(CLI::Range(2, 100))
      ->capture_default_str();
  cmd->add_option("--flat", o->flat, "clients also kept in roster.dat")
      ->check(CLI::Range(0, 2000))
      ->capture_default_str();
  cmd->add_flag("--reset", o->reset, "empty the client database and roster.dat first");
  cmd->callback([&ctx, o] { Run(ctx, *o); });
}

}  // namespace rosterctl
