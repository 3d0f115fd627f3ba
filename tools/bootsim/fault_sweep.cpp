#include "tools/bootsim/fault_sweep.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/boot/driver_module.h"
#include "platform/boot/platform.h"
#include "platform/core/core.h"
#include "platform/core/rules.h"
#include "platform/text/published_guids.h"
#include "platform/core/variable_store.h"
#include "platform/boot/call_site.h"
#include "platform/text/device_path_display.h"
#include "platform/text/status_text.h"
#include "platform/text/text_format.h"
#include "platform/report/rule_findings.h"
#include "platform/services/load_option_view.h"
#include "support/uefi/runtime_services.h"

namespace bootsim {
namespace {

using nlohmann::json;

// A boot that has not ended after this long hangs.
unsigned gRunSeconds = kDefaultRunSeconds;

// Decides what BootOnce arms, which counter gives the points and which record FailureSite reads,
// so a new kind needs a branch in each.
enum class Kind { kAllocation, kVariableWrite };

struct Run {
  Kind kind;
  uint64_t k;  // 0: the clean boot that counts the points
  // Passed on for variable writes only; an allocation run leaves it at EFI_SUCCESS.
  EFI_STATUS status = EFI_SUCCESS;
};

// What a run that ended badly can still say, for the handler of the signal that ends it.
int gResultFd = -1;
const Run* gCurrentRun = nullptr;

// Reads the active core's own records, so it serves both a finished boot and one cut short by a
// signal. With no active core or no recorded failure, "reached" stays false and no agent or site
// is given.
json FailureSite(const Run& run) {
  json j = {{"k", run.k}, {"reached", false}};
  const emu::Core* core = emu::Core::Active();
  if (core == nullptr) return j;
  if (run.kind == Kind::kAllocation) {
    const auto& failed = core->FailedAllocations();
    if (!failed.empty()) {
      j["reached"] = true;
      j["agent"] = failed.front().agent;
      j["site"] = emu::CallSiteText(failed.front().stack);
    }
  } else {
    for (const emu::VariableWrite& w : const_cast<emu::Core*>(core)->Variables().Writes()) {
      if (!w.injected) continue;
      j["reached"] = true;
      j["agent"] = w.agent;
      j["variable"] = emu::Utf16ToText(w.name);
      j["site"] = emu::CallSiteText(w.stack);
      break;
    }
  }
  return j;
}

// write may take only part of the text, so each pass resumes where the last stopped: if 100 of 250
// bytes go through, the next call offers 150 from offset 100. An error ends the attempt silently.
void WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// In the child: a crash or the run's alarm. Best effort in a dying process: say where the
// failure was injected and how the run ended.
void OnRunSignal(int signal) {
  if (gCurrentRun != nullptr && gResultFd >= 0) {
    json j = FailureSite(*gCurrentRun);
    j["outcome"] = signal == SIGALRM ? "hang" : "crash";
    j["detail"] = signal == SIGALRM ? "no end after " + std::to_string(gRunSeconds) + " s" : strsignal(signal);
    WriteAll(gResultFd, j.dump() + "\n");
  }
  _exit(signal == SIGALRM ? 4 : 3);
}

// Wants a known prefix and exactly four uppercase hex digits: "Boot001A" passes, "Boot001a" fails
// on its last digit and "BootOrder" on its length. The prefix is written only on success.
bool IsLoadOptionName(const std::string& name, std::string* prefix) {
  for (const char* p : {"Boot", "Driver", "SysPrep", "PlatformRecovery"}) {
    const size_t n = std::strlen(p);
    if (name.size() == n + 4 && name.compare(0, n, p) == 0 &&
        name.find_first_not_of("0123456789ABCDEF", n) == std::string::npos) {
      *prefix = p;
      return true;
    }
  }
  return false;
}

// A store the boot left inconsistent: an order naming an option that is not there or does not
// hold, an order of odd length, a load option half-written.
std::string StoreInconsistency(emu::VariableStore& vars) {
  std::set<std::string> options;
  for (const emu::Variable& v : vars.All()) {
    if (!GuidEquals(v.guid, emu::published::EFI_GLOBAL_VARIABLE)) continue;
    const std::string name = emu::Utf16ToText(v.name);
    std::string prefix;
    if (IsLoadOptionName(name, &prefix)) {
      if (!emu::ParseLoadOption(v.data)) return "\"" + name + "\" does not hold a complete load option";
      options.insert(name);
    }
  }
  for (const char* order : {"BootOrder", "DriverOrder", "SysPrepOrder"}) {
    const std::u16string name16(order, order + std::strlen(order));
    const emu::Variable* v = vars.Find(name16, emu::published::EFI_GLOBAL_VARIABLE);
    if (v == nullptr) continue;
    if (v->data.size() % 2 != 0) return std::string("\"") + order + "\" has an odd size";
    const std::string prefix(order, std::strlen(order) - 5);
    for (uint16_t entry : emu::OrderEntries(v->data)) {
      char option[32];
      std::snprintf(option, sizeof option, "%s%04X", prefix.c_str(), entry);
      if (options.count(option) == 0) return std::string("\"") + order + "\" names " + option + ", which is not there";
    }
  }
  return "";
}

// Every verdict the core had on an image or a connection, in order: what it was asked about (the
// kind, the device path, which file) and whether it went ahead.
json Verdicts(const emu::Core& core) {
  json out = json::array();
  for (const emu::ImageVerdict& v : core.ImageVerdicts()) {
    char file[40];
    std::snprintf(file, sizeof file, "%zu bytes, %016llx", v.fileSize, static_cast<unsigned long long>(v.fileHash));
    out.push_back({{"what", std::string(v.load ? "load of " : "connection of ") + emu::DevicePathText(v.path) +
                                (v.load ? std::string(" (") + file + ")" : "")},
                   {"admitted", !EFI_ERROR(v.status)},
                   {"status", v.securityInstalled ? emu::StatusText(v.status) : "no security protocol installed"}});
  }
  return out;
}

// The first image or connection a run admitted where the clean boot refused it (the n-th request
// about the same file at the same device path compared with the clean boot's n-th); "" for none.
std::string FailOpen(const json& clean, const json& run) {
  std::map<std::string, std::vector<const json*>> refusedOrNot;
  for (const json& v : clean) refusedOrNot[v["what"].get<std::string>()].push_back(&v);
  std::map<std::string, size_t> seen;
  for (const json& v : run) {
    const std::string what = v["what"].get<std::string>();
    const size_t n = seen[what]++;
    const auto it = refusedOrNot.find(what);
    if (!v["admitted"].get<bool>() || it == refusedOrNot.end() || n >= it->second.size()) continue;
    const json& before = *it->second[n];
    if (!before["admitted"].get<bool>())
      return "admitted the " + what + " (" + v["status"].get<std::string>() + "), which the clean boot refuses (" +
             before["status"].get<std::string>() + ")";
  }
  return "";
}

// Every rule the boot broke, once each: its id, class and whether the board expects it.
json RulesBroken(const emu::Core& core, const emu::Board& board) {
  std::set<std::string> seen;
  json rules = json::array();
  for (const auto* list : {&core.Faults(), &core.RuleNotes()})
    for (const emu::ServiceFault& f : *list) {
      const emu::Rule& rule = emu::RuleOf(f.rule);
      if (!seen.insert(std::string(rule.id)).second) continue;
      rules.push_back({{"id", rule.id},
                       {"class", emu::RuleClassName(rule.kind)},
                       {"expected", board.ExpectsRule(rule.id)},
                       {"agent", f.agent}});
    }
  return rules;
}

// The rules a run broke that the clean boot did not: what a driver breaks only under the failure.
json RulesOnlyUnderFailure(const json& clean, const json& run) {
  std::set<std::string> before;
  for (const json& r : clean.value("rules", json::array())) before.insert(r["id"].get<std::string>());
  json only = json::array();
  for (const json& r : run.value("rules", json::array()))
    if (before.count(r["id"].get<std::string>()) == 0) only.push_back(r);
  return only;
}

std::string RulesText(const json& rules) {
  std::string text;
  for (const json& r : rules)
    text += (text.empty() ? "" : ", ") + r["id"].get<std::string>() + " (" + r["class"].get<std::string>() +
            (r.value("expected", false) ? ", expected" : "") + ", " + r.value("agent", "?") + ")";
  return text;
}

// Boots the board once with the run's failure armed at driver entry; the result as JSON.
json BootOnce(const emu::Board& base, const SweepDrivers& drivers, const Run& run) {
  emu::Board board = base;
  auto start = std::make_shared<std::pair<uint64_t, size_t>>(0, 0);
  board.steps[emu::Phase::DriverEntry].push_back([start, run](emu::Platform& p) {
    *start = {p.GetCore().AllocationCount(), p.GetCore().Variables().Writes().size()};
    if (run.k == 0) return;
    if (run.kind == Kind::kAllocation)
      p.GetCore().FailAllocation(run.k);
    else
      p.GetCore().Variables().FailSet(run.k, run.status);
  });
  std::unique_ptr<emu::Platform> booted =
      drivers.images ? std::make_unique<emu::Platform>(board, emu::DriverKind::kImages, drivers.dir)
                     : std::make_unique<emu::Platform>(board, drivers.dir);
  emu::Platform& platform = *booted;
  platform.Boot();
  emu::Core& core = platform.GetCore();
  json j = FailureSite(run);
  j["points"] = run.kind == Kind::kAllocation ? core.AllocationCount() - start->first
                                              : core.Variables().Writes().size() - start->second;
  std::string outcome = "clean", detail;
  const std::string corrupted = StoreInconsistency(core.Variables());
  std::vector<const emu::ServiceFault*> failing;
  for (const emu::ServiceFault& f : core.Faults())
    if (emu::FailsBoot(f, platform.GetBoard())) failing.push_back(&f);
  for (const emu::ServiceFault* fp : failing)
    if (const emu::ServiceFault& f = *fp; outcome == "clean" && (f.service == "FreePool" || f.service == "FreePages"))
      outcome = "bad free", detail = f.agent + " " + f.service + ": " + f.detail;
  if (platform.Halted() && !platform.MissingArchitecturalProtocols().empty()) {
    // The core's own stop: it does not start the boot manager without them. Only a driver
    // fault on the way there makes it worse.
    std::string missing;
    for (const std::string& name : platform.MissingArchitecturalProtocols())
      missing += (missing.empty() ? "" : ", ") + name;
    if (outcome == "clean" && !core.Faults().empty()) {
      const emu::ServiceFault& f = core.Faults().front();
      outcome = "fault", detail = f.agent + " " + f.service + ": " + f.detail;
    } else if (outcome == "clean") {
      outcome = "halted (fail-closed)", detail = "the DXE core stops without " + missing;
    }
  } else if (platform.Halted()) {
    outcome = "hang", detail = "dead loop in " + platform.HaltAgent();
  } else if (outcome == "clean" && !platform.LeaksAtExitBootServices().empty()) {
    const auto& leak = platform.LeaksAtExitBootServices().front();
    outcome = "leak", detail = leak.owner + " " + std::to_string(leak.size) + " bytes";
    if (platform.LeaksAtExitBootServices().size() > 1)
      detail += " and " + std::to_string(platform.LeaksAtExitBootServices().size() - 1) + " more";
  } else if (outcome == "clean" && !corrupted.empty()) {
    outcome = "variable store corrupted", detail = corrupted;
  } else if (outcome == "clean" && !failing.empty()) {
    const emu::ServiceFault& f = *failing.front();
    outcome = "fault",
    detail = "[" + std::string(emu::RuleOf(f.rule).id) + "] " + f.agent + " " + f.service + ": " + f.detail;
  } else if (outcome == "clean" && platform.ResetByDriver()) {
    outcome = "reset", detail = "by " + platform.HaltAgent();
  }
  j["outcome"] = outcome;
  if (!detail.empty()) j["detail"] = detail;
  j["rules"] = RulesBroken(core, platform.GetBoard());
  j["verdicts"] = Verdicts(core);
  return j;
}

// A run in a child process of its own: the child, and the pipe its result comes back on.
struct Child {
  pid_t pid = -1;
  int fd = -1;
  uint64_t k = 0;
  std::string text;  // what it has written so far
  json failure;      // why it could not start (pid -1)
};

Child StartChild(const emu::Board& board, const SweepDrivers& drivers, const Run& run) {
  Child child;
  child.k = run.k;
  int fds[2];
  if (pipe(fds) != 0) {
    child.failure = {{"k", run.k}, {"outcome", "crash"}, {"detail", "no pipe"}};
    return child;
  }
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    child.failure = {{"k", run.k}, {"outcome", "crash"}, {"detail", "cannot fork"}};
    return child;
  }
  if (pid == 0) {
    close(fds[0]);
    gResultFd = fds[1];
    gCurrentRun = &run;
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
    struct sigaction sa {};
    sa.sa_handler = OnRunSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM}) sigaction(s, &sa, nullptr);
    alarm(gRunSeconds);
    const json j = BootOnce(board, drivers, run);
    WriteAll(gResultFd, j.dump() + "\n");
    _exit(0);
  }
  close(fds[1]);
  child.pid = pid;
  child.fd = fds[0];
  return child;
}

// Reads what the child has written; false once it has closed its end (or the pipe failed).
bool DrainChild(Child& child) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(child.fd, buffer, sizeof buffer);
    if (n > 0) {
      child.text.append(buffer, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buffer) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// The child's JSON once its end is closed, or what its exit says when it could not tell.
json FinishChild(Child& child) {
  if (child.pid < 0) return child.failure;
  close(child.fd);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  json j = json::parse(child.text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    j = {{"k", child.k}, {"reached", false}, {"outcome", "crash"}};
    j["detail"] = WIFSIGNALED(status) ? std::string(strsignal(WTERMSIG(status)))
                                      : "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) j["outcome"] = "hang";
  }
  return j;
}

// The run in a child process: its JSON, or what its end says when it could not tell.
json RunInChild(const emu::Board& board, const SweepDrivers& drivers, const Run& run) {
  Child child = StartChild(board, drivers, run);
  if (child.pid >= 0)
    while (DrainChild(child)) {
    }
  return FinishChild(child);
}

// Runs k = 1 .. points of `base`, up to `jobs` children at once; the results in the order of k,
// whatever order the children end in. `progress` is told each time one ends.
std::vector<json> RunAll(const emu::Board& board, const SweepDrivers& drivers, const Run& base, uint64_t points,
                         unsigned jobs, const std::function<void(uint64_t done)>& progress) {
  std::vector<json> results(points);
  std::vector<Child> running;
  uint64_t next = 1, done = 0;
  while (done < points) {
    while (next <= points && running.size() < std::max(jobs, 1u)) {
      Run run = base;
      run.k = next++;
      running.push_back(StartChild(board, drivers, run));
    }
    std::vector<pollfd> fds;
    fds.reserve(running.size());
    for (const Child& c : running) fds.push_back({c.pid >= 0 ? c.fd : -1, POLLIN, 0});
    const bool ready = std::any_of(running.begin(), running.end(), [](const Child& c) { return c.pid < 0; });
    if (!ready && poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
      // No way to wait on them together: finish them one at a time.
      for (pollfd& f : fds) f.revents = POLLHUP;
    }
    for (size_t i = running.size(); i-- > 0;) {
      Child& c = running[i];
      if (c.pid >= 0 && fds[i].revents == 0) continue;
      if (c.pid >= 0 && DrainChild(c)) continue;
      results[c.k - 1] = FinishChild(c);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      progress(++done);
    }
  }
  return results;
}

// A run that ended as the clean boot did, or powered off by the user, or stopped by the core
// before the boot manager (fail-closed), did nothing wrong.
bool Failing(const std::string& outcome) {
  return outcome != "clean" && outcome != "reset" && outcome != "halted (fail-closed)";
}

// Boots the board once in this process, its output dropped, so that the image runtime it leaves
// waiting holds the images loaded, hooked and translated: every child forked afterwards takes
// that runtime over (copy-on-write) instead of decoding and translating all of it again. Only a
// board whose clean boot a child has just run to the end comes here.
void WarmImageRuntime(const emu::Board& board, const SweepDrivers& drivers, const Run& clean) {
  std::cout.flush();
  std::fflush(nullptr);
  const int saved = dup(STDOUT_FILENO);
  const int devnull = open("/dev/null", O_WRONLY);
  if (saved < 0 || devnull < 0) {  // no way to keep its output out of the table: children start cold
    if (saved >= 0) close(saved);
    if (devnull >= 0) close(devnull);
    return;
  }
  dup2(devnull, STDOUT_FILENO);
  close(devnull);
  BootOnce(board, drivers, clean);
  std::cout.flush();
  std::fflush(nullptr);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

// Longer text is not cut; callers append a space so that an overlong column still stands apart
// from the next.
std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text += std::string(width - text.size(), ' ');
  return text;
}

}  // namespace

// Callers need this check first, because RunFaultSweep treats every name other than "allocations"
// as variable writes.
bool KnownFaultSweep(const std::string& kind) { return kind == "allocations" || kind == "variable-writes"; }

int RunFaultSweep(const std::string& kind, const emu::Board& board, const SweepDrivers& drivers, bool asJson,
                  unsigned runTimeoutSeconds, unsigned jobs) {
  gRunSeconds = runTimeoutSeconds == 0 ? kDefaultRunSeconds : runTimeoutSeconds;
  const bool tty = isatty(STDERR_FILENO) != 0;
  struct Campaign {
    std::string title;
    Run run;
  };
  std::vector<Campaign> campaigns;
  if (kind == "allocations") {
    campaigns.push_back({"every allocation failing with EFI_OUT_OF_RESOURCES", {Kind::kAllocation, 0}});
  } else {
    campaigns.push_back(
        {"every SetVariable failing with EFI_OUT_OF_RESOURCES", {Kind::kVariableWrite, 0, EFI_OUT_OF_RESOURCES}});
    campaigns.push_back(
        {"every SetVariable failing with EFI_DEVICE_ERROR", {Kind::kVariableWrite, 0, EFI_DEVICE_ERROR}});
  }
  json all = {{"board", board.name}, {"sweep", kind}, {"campaigns", json::array()}};
  std::map<std::string, size_t> tally;
  std::map<std::string, size_t> onlyUnderFailure;  // rule id -> runs that broke it and the clean boot not
  bool warmed = false;
  for (Campaign& c : campaigns) {
    const json clean = RunInChild(board, drivers, c.run);
    // A board whose user powers it off ends its clean boot with that reset.
    const std::string baseline = clean.value("outcome", "");
    if ((baseline != "clean" && baseline != "reset") || !clean.contains("points")) {
      std::cerr << "bootsim: the clean boot of board \"" << board.name << "\" does not end clean ("
                << clean.value("outcome", "?") << ": " << clean.value("detail", "") << "); no sweep\n";
      return 1;
    }
    const uint64_t points = clean["points"].get<uint64_t>();
    if (!warmed && (drivers.images || emu::ImagesByDefault())) {
      WarmImageRuntime(board, drivers, c.run);
      warmed = true;
    }
    json runs = json::array();
    std::vector<json> results = RunAll(board, drivers, c.run, points, jobs, [&](uint64_t done) {
      if (tty)
        std::fprintf(stderr, "\r%s on %s: run %llu of %llu ", kind.c_str(), board.name.c_str(),
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(points));
    });
    for (uint64_t k = 1; k <= points; ++k) {
      json& r = results[k - 1];
      r["k"] = k;
      // An image the clean boot refuses and this run let in is the worst a failure can do: it
      // outranks whatever else the run showed.
      if (r.contains("verdicts")) {
        const std::string open = FailOpen(clean["verdicts"], r["verdicts"]);
        if (!open.empty()) r["outcome"] = "fail-open", r["detail"] = open;
        r.erase("verdicts");
      }
      r["rules_only_under_failure"] = RulesOnlyUnderFailure(clean, r);
      r.erase("rules");
      for (const json& rule : r["rules_only_under_failure"]) ++onlyUnderFailure[rule["id"].get<std::string>()];
      ++tally[r.value("outcome", "crash")];
      runs.push_back(r);
    }
    if (tty) std::fprintf(stderr, "\r%*s\r", 60, "");
    all["campaigns"].push_back(
        {{"title", c.title},
         {"status", c.run.kind == Kind::kAllocation ? "EFI_OUT_OF_RESOURCES" : emu::StatusText(c.run.status)},
         {"points", points},
         {"clean_rules", clean.value("rules", json::array())},
         {"runs", runs}});
  }
  bool failing = false;
  for (const auto& [outcome, n] : tally) failing = failing || Failing(outcome);
  if (asJson) {
    std::cout << all.dump(2) << "\n";
    return failing ? 1 : 0;
  }
  for (const json& c : all["campaigns"]) {
    const bool writes = kind == "variable-writes";
    std::cout << "Fault sweep of board \"" << board.name << "\": " << c["title"].get<std::string>() << " ("
              << c["points"].get<uint64_t>() << (writes ? " SetVariable calls" : " allocations")
              << " in a clean boot from driver entry)\n";
    std::cout << "  " << Pad("k", 5) << Pad("failed in", 26) << (writes ? Pad("variable", 24) : "")
              << Pad("call site", 72) << "outcome\n";
    for (const json& r : c["runs"]) {
      const std::string agent = r.value("reached", false) ? r.value("agent", "?") : "(not reached)";
      std::string outcome = r.value("outcome", "?");
      if (r.contains("detail")) outcome += ": " + r["detail"].get<std::string>();
      const json& rules = r.value("rules_only_under_failure", json::array());
      if (!rules.empty()) outcome += "; rules broken only under this failure: " + RulesText(rules);
      std::cout << "  " << Pad(std::to_string(r["k"].get<uint64_t>()), 5) << Pad(agent + " ", 26)
                << (writes ? Pad(r.value("variable", "") + " ", 24) : "") << Pad(r.value("site", "") + " ", 72)
                << outcome << "\n";
    }
    if (!c["clean_rules"].empty())
      std::cout << "  rules the clean boot breaks: " << RulesText(c["clean_rules"]) << "\n";
    std::cout << "\n";
  }
  std::cout << "Outcomes:";
  const char* sep = " ";
  for (const auto& [outcome, n] : tally) {
    std::cout << sep << n << " " << outcome;
    sep = ", ";
  }
  std::cout << (failing ? "; FAILING\n" : "\n");
  if (!onlyUnderFailure.empty()) {
    std::cout << "Rules broken only under a failure:";
    sep = " ";
    for (const auto& [id, n] : onlyUnderFailure) {
      std::cout << sep << id << " (" << n << (n == 1 ? " run)" : " runs)");
      sep = ", ";
    }
    std::cout << "\n";
  }
  return failing ? 1 : 0;
}

}  // namespace bootsim
