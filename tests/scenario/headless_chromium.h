// Headless Chromium (Debian's `chromium`) for tests that look at a page the way a person would:
// a screenshot, or the document as the browser built it (--dump-dom). Each run gets a fresh
// profile, no background services, and a host resolver that resolves nothing, so no request can
// leave the machine; the network log of the run tells what the page itself asked for.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/scenario/command_run.h"

namespace scenario {

// The browser: DXE_CHROMIUM when set, else `chromium` (or `chromium-browser`) on the PATH; "" when
// there is none.
inline std::string FindChromium() {
  if (const char* set = std::getenv("DXE_CHROMIUM"); set != nullptr && *set) return set;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (const char* name : {"chromium", "chromium-browser"}) {
    size_t begin = 0;
    while (begin <= dirs.size()) {
      const size_t end = dirs.find(':', begin) == std::string::npos ? dirs.size() : dirs.find(':', begin);
      const std::filesystem::path candidate = std::filesystem::path(dirs.substr(begin, end - begin)) / name;
      if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
      begin = end + 1;
    }
  }
  return "";
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct ChromiumRun {
  int status = -1;
  std::string out;                   // standard output (the DOM for --dump-dom)
  std::vector<std::string> fetched;  // URLs the page itself requested (none for a self-contained page)
  bool netLogRead = false;           // the network log was there to tell
};

// Opens `file` and does what `mode` says ("--screenshot=PATH" or "--dump-dom") in a window of
// width x height CSS pixels; `work` is an empty directory for the profile and the network log.
inline ChromiumRun RunChromium(const std::string& chromium, const std::filesystem::path& file, const std::string& mode,
                               int width, int height, const std::filesystem::path& work) {
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  std::filesystem::create_directories(work / "profile");
  const std::filesystem::path netLog = work / "net-log.json";
  std::string command = "timeout 120 " + Quoted(chromium) +
                        " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                        " --disable-component-update --disable-sync --hide-scrollbars"
                        " '--host-resolver-rules=MAP * ~NOTFOUND'" +
                        (geteuid() == 0 ? std::string(" --no-sandbox") : std::string()) +
                        " --user-data-dir=" + Quoted((work / "profile").string()) +
                        " --log-net-log=" + Quoted(netLog.string()) + " --window-size=" + std::to_string(width) + "," +
                        std::to_string(height) + " " + Quoted(mode) + " " +
                        Quoted("file://" + std::filesystem::absolute(file).string()) + " 2>/dev/null";
  const CommandRun run = RunCommand(command);
  ChromiumRun result{run.status, run.out, {}};
  // Requests the browser makes for itself are not an origin's; the page's carry its origin.
  const nlohmann::json log = nlohmann::json::parse(ReadWholeFile(netLog), nullptr, false);
  if (log.is_object() && log.contains("constants") && log.contains("events")) {
    result.netLogRead = true;
    const auto& types = log["constants"]["logEventTypes"];
    const int startJob = types.contains("URL_REQUEST_START_JOB") ? types["URL_REQUEST_START_JOB"].get<int>() : -1;
    for (const auto& e : log["events"])
      if (e.value("type", -2) == startJob && e.contains("params") && e["params"].contains("url") &&
          e["params"].value("initiator", std::string()) != "not an origin")
        result.fetched.push_back(e["params"]["url"].get<std::string>());
  }
  return result;
}

}  // namespace scenario
