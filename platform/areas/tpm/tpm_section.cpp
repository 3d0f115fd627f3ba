// The "TPM" report section: every measurement with its digests, the calls that failed, the PCRs;
// and its export, the event log as tpm2_eventlog reads it and the PCRs it replays to.
#include "platform/areas/tpm/tpm_section.h"

#include <cstdio>
#include <filesystem>

#include "platform/areas/tpm/default_board_tpm.h"
#include "platform/boot/platform.h"
#include "platform/boot/export_file.h"
#include "platform/text/status_text.h"
#include "platform/text/tcg_event_types.h"
#include "platform/text/text_format.h"
#include "platform/services/tcg_protocols.h"
#include "platform/services/tpm.h"
#include "support/uefi/tcg_events.h"

namespace emu {
namespace {

using nlohmann::json;

// Event data as text when it is printable ASCII, else as bytes.
std::string EventDataText(const std::vector<uint8_t>& data) {
  bool printable = !data.empty();
  for (uint8_t c : data) printable = printable && c >= 0x20 && c < 0x7F;
  if (printable) return "\"" + std::string(data.begin(), data.end()) + "\"";
  return data.empty() ? std::string("(none)") : HexBytes(data.data(), data.size(), 32);
}

json BuildTpmSection(Platform& platform) {
  json section;
  Tpm* tpm = TpmOf(platform);
  if (tpm == nullptr) return section;
  const TpmBoardConfig* config = TpmConfig(platform.GetBoard());
  section["tcg2_protocol"] = config != nullptr && config->tcg2Protocol;
  section["tcg_protocol"] = config != nullptr && config->tcgProtocol;
  json events = json::array();
  for (const TpmEvent& e : tpm->Events())
    events.push_back({{"pcr", e.pcr},
                      {"type", e.type},
                      {"type_name", TcgEventTypeName(e.type)},
                      {"data", EventDataText(e.data)},
                      {"data_size", e.data.size()},
                      {"sha1", DigestText(e.digests.sha1.data(), e.digests.sha1.size())},
                      {"sha256", DigestText(e.digests.sha256.data(), e.digests.sha256.size())},
                      {"logged", e.logged},
                      {"agent", e.agent},
                      {"via", e.via}});
  section["events"] = events;
  json calls = json::array();
  for (const auto* list : {&Tcg2Of(platform)->Calls(), &TcgOf(platform)->Calls()})
    for (const TcgCall& c : *list)
      if (c.member == "HashLogExtendEvent")
        calls.push_back({{"agent", c.agent}, {"protocol", c.protocol}, {"pcr", c.pcr},
                         {"type_name", TcgEventTypeName(c.eventType)}, {"data", EventDataText(c.eventData)},
                         {"status", StatusText(c.status)}, {"ok", c.status == EFI_SUCCESS}});
  section["hash_log_extend_calls"] = calls;
  json pcrs = json::object();
  for (uint32_t i = 0; i < Tpm::kPcrCount; ++i) {
    const Sha1Digest& s1 = tpm->Sha1Pcr(i);
    const Sha256Digest& s256 = tpm->Sha256Pcr(i);
    if (s1 == Sha1Digest{} && s256 == Sha256Digest{}) continue;
    pcrs[std::to_string(i)] = {{"sha1", DigestText(s1.data(), s1.size())},
                               {"sha256", DigestText(s256.data(), s256.size())}};
  }
  section["pcrs"] = pcrs;
  section["event_log_size"] = tpm->EventLog().size();
  return section;
}

std::string RenderTpmSection(const json& s) {
  if (!s.contains("events")) return "";
  std::string out = "TPM\n";
  out += std::string("  EFI_TCG2_PROTOCOL ") + (s["tcg2_protocol"].get<bool>() ? "installed" : "absent") +
         ", EFI_TCG_PROTOCOL " + (s["tcg_protocol"].get<bool>() ? "installed" : "absent") +
         "; banks SHA-1 and SHA-256; event log " + std::to_string(s["event_log_size"].get<size_t>()) +
         " bytes (Spec ID event and " + std::to_string(s["events"].size()) + " measurements)\n";
  for (const auto& c : s["hash_log_extend_calls"])
    if (!c["ok"].get<bool>())
      out += "  " + c["protocol"].get<std::string>() + " HashLogExtendEvent by " + c["agent"].get<std::string>() +
             " (PCR " + std::to_string(c["pcr"].get<uint32_t>()) + ", " + c["type_name"].get<std::string>() + " " +
             c["data"].get<std::string>() + ") -> " + c["status"].get<std::string>() + "\n";
  for (const auto& e : s["events"]) {
    out += "  PCR " + std::to_string(e["pcr"].get<uint32_t>()) + " " + e["type_name"].get<std::string>() + " " +
           e["data"].get<std::string>() + " by " + e["agent"].get<std::string>() + " through " +
           e["via"].get<std::string>() + (e["logged"].get<bool>() ? "" : " (extended only, not logged)") + "\n";
    out += "      sha1   " + e["sha1"].get<std::string>() + "\n";
    out += "      sha256 " + e["sha256"].get<std::string>() + "\n";
  }
  if (s["pcrs"].empty()) out += "  every PCR is still zero\n";
  for (const auto& [index, p] : s["pcrs"].items()) {
    out += "  PCR " + index + " now sha1   " + p["sha1"].get<std::string>() + "\n";
    out += "  " + std::string(index.size() + 8, ' ') + "sha256 " + p["sha256"].get<std::string>() + "\n";
  }
  return out;
}

bool ExportTpm(Platform& platform, const std::string& directory, std::string* error) {
  namespace fs = std::filesystem;
  Tpm* tpm = TpmOf(platform);
  if (tpm == nullptr) return true;
  std::error_code ec;
  const fs::path dir = fs::path(directory) / "tpm";
  fs::create_directories(dir, ec);
  if (ec) {
    *error = "cannot create " + dir.string() + ": " + ec.message();
    return false;
  }
  const std::vector<uint8_t> log = tpm->EventLog();
  const std::string pcrs = PcrsText(log);
  return WriteExportFile((dir / "eventlog.bin").string(), log.data(), log.size(), error) &&
         WriteExportFile((dir / "pcrs.txt").string(), pcrs.data(), pcrs.size(), error);
}

}  // namespace

std::string PcrsText(const std::vector<uint8_t>& eventLog) {
  PcrBanks banks;
  if (!Tpm::Replay(eventLog, &banks)) return "";
  auto line = [](uint32_t pcr, const uint8_t* digest, size_t size) {
    char index[16];
    std::snprintf(index, sizeof index, "    %-2u : ", pcr);
    return index + DigestText(digest, size) + "\n";
  };
  std::string text = "pcrs:\n  sha1:\n";
  for (const auto& [pcr, d] : banks.sha1) text += line(pcr, d.data(), d.size());
  text += "  sha256:\n";
  for (const auto& [pcr, d] : banks.sha256) text += line(pcr, d.data(), d.size());
  return text;
}

ReportContributor TpmReportContributor() { return {"tpm", BuildTpmSection, RenderTpmSection, ExportTpm}; }

}  // namespace emu
