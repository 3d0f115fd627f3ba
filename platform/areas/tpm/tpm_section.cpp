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
#include "platform/services/measured_boot.h"
#include "platform/services/tpm.h"
#include "platform/services/tpm12_commands.h"
#include "platform/services/tpm2_commands.h"
#include "support/uefi/tcg_events.h"

namespace emu {
namespace {

using nlohmann::json;

// Event data as text when it is printable ASCII, else as bytes.
std::string BankNames(TpmBanks banks) {
  std::string text;
  for (const TpmBankInfo& b : kTpmBankInfo)
    if (banks & b.bit) text += (text.empty() ? "" : ", ") + std::string(b.name);
  return text.empty() ? "none" : text;
}

// A PCR right after TPM2_Startup(CLEAR): PCRs 17-22 (the dynamic root's) all ones, the others zero.
std::vector<uint8_t> ResetValue(uint32_t pcr, size_t size) {
  return std::vector<uint8_t>(size, pcr >= 17 && pcr <= 22 ? 0xFF : 0x00);
}

std::string CommandName(uint32_t code, bool tpm12) {
  if (tpm12) {
    switch (code) {
      case tpm12::TPM_ORD_Startup: return "TPM_Startup";
      case tpm12::TPM_ORD_ContinueSelfTest: return "TPM_ContinueSelfTest";
      case tpm12::TPM_ORD_Extend: return "TPM_Extend";
      case tpm12::TPM_ORD_PcrRead: return "TPM_PcrRead";
      case tpm12::TPM_ORD_GetCapability: return "TPM_GetCapability";
      default: return "TPM 1.2 command " + Hex(code, 8);
    }
  }
  switch (code) {
    case tpm2::TPM_CC_Startup: return "TPM2_Startup";
    case tpm2::TPM_CC_Shutdown: return "TPM2_Shutdown";
    case tpm2::TPM_CC_PCR_Extend: return "TPM2_PCR_Extend";
    case tpm2::TPM_CC_PCR_Read: return "TPM2_PCR_Read";
    case tpm2::TPM_CC_PCR_Allocate: return "TPM2_PCR_Allocate";
    case tpm2::TPM_CC_GetCapability: return "TPM2_GetCapability";
    default: return "TPM command " + Hex(code, 8);
  }
}

std::string Padded(const std::string& bank) { return bank + std::string(bank.size() < 7 ? 7 - bank.size() : 0, ' '); }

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
  const TpmIdentity& id = tpm->Identity();
  const bool tpm12 = tpm->IsTpm12();
  section["log_format"] = tpm12 ? "TCG 1.2" : "crypto-agile";
  section["tpm"] = {{"started", id.started},
                    {"family", tpm2::PropertyCharacters(id.family)},
                    {"manufacturer", tpm2::PropertyCharacters(id.manufacturer)},
                    {"vendor", id.vendor},
                    {"firmware_version", Hex(id.firmwareVersion1, 8) + " " + Hex(id.firmwareVersion2, 8)},
                    {"revision", id.revision},
                    {"level", id.level},
                    {"errata_revision", id.errataRevision},
                    {"supported_banks", BankNames(id.supportedBanks)},
                    {"active_banks", BankNames(id.activeBanks)}};
  json events = json::array();
  for (const TpmEvent& e : tpm->Events()) {
    json event = {{"pcr", e.pcr},
                  {"type", e.type},
                  {"type_name", TcgEventTypeName(e.type)},
                  {"data", EventDataText(e.data)},
                  {"data_size", e.data.size()},
                  {"logged", e.logged},
                  {"extended", e.extended},
                  {"agent", e.agent},
                  {"via", e.via}};
    for (const TpmBankInfo& b : kTpmBankInfo)
      if (id.activeBanks & b.bit) event[b.logName] = DigestText(e.digests.Of(b.alg), b.size);
    events.push_back(event);
  }
  section["events"] = events;
  json calls = json::array();
  for (const auto* list : {&Tcg2Of(platform)->Calls(), &TcgOf(platform)->Calls()})
    for (const TcgCall& c : *list)
      if (c.member == "HashLogExtendEvent")
        calls.push_back({{"agent", c.agent},
                         {"protocol", c.protocol},
                         {"pcr", c.pcr},
                         {"type_name", TcgEventTypeName(c.eventType)},
                         {"data", EventDataText(c.eventData)},
                         {"status", StatusText(c.status)},
                         {"ok", c.status == EFI_SUCCESS}});
  section["hash_log_extend_calls"] = calls;
  // The PCRs as TPM2_PCR_Read returns them: those no longer at their reset value.
  json pcrs = json::object();
  PcrBanks banks;
  section["pcr_read"] = tpm->ReadPcrs(&banks);
  for (const TpmBankInfo& b : kTpmBankInfo)
    for (const auto& [pcr, value] : banks.Bank(b.alg))
      if (value != ResetValue(pcr, b.size))
        pcrs[std::to_string(pcr)][b.logName] = DigestText(value.data(), value.size());
  section["pcrs"] = pcrs;
  json failed = json::array();
  for (const TpmFailedCommand& f : tpm->FailedCommands())
    failed.push_back(
        {{"command", CommandName(f.commandCode, tpm12)},
         {"response", tpm12 ? tpm12::ReturnCodeText(f.responseCode) : tpm2::ResponseCodeText(f.responseCode)},
         {"agent", f.agent}});
  section["failed_commands"] = failed;
  const TpmBankRequest& request = tpm->BankRequest();
  if (request.present)
    section["bank_request"] = {{"banks", BankNames(request.banks)},
                               {"response", tpm2::ResponseCodeText(request.response)},
                               {"ok", request.response == tpm2::TPM_RC_SUCCESS}};
  section["event_log_size"] = tpm->EventLog().size();
  return section;
}

std::string RenderTpmSection(const json& s) {
  if (!s.contains("events")) return "";
  const bool tpm12 = s["log_format"] == "TCG 1.2";
  std::string out = "TPM\n";
  const json& tpm = s["tpm"];
  const std::string about = tpm12 ? "vendor ID \"" + tpm["vendor"].get<std::string>() + "\", revision " +
                                        tpm["firmware_version"].get<std::string>().substr(0, 10) + ", level " +
                                        std::to_string(tpm["level"].get<uint32_t>()) + " errata " +
                                        std::to_string(tpm["errata_revision"].get<uint32_t>())
                                  : tpm["vendor"].get<std::string>() + ", firmware " +
                                        tpm["firmware_version"].get<std::string>() + ", library revision " +
                                        std::to_string(tpm["revision"].get<uint32_t>());
  out += "  TPM " + tpm["family"].get<std::string>() + " by \"" + tpm["manufacturer"].get<std::string>() + "\" (" +
         about + ")" + (tpm["started"].get<bool>() ? "" : ", did not start") + "; banks " +
         tpm["active_banks"].get<std::string>() + " active of " + tpm["supported_banks"].get<std::string>() + "\n";
  out += std::string("  EFI_TCG2_PROTOCOL ") + (s["tcg2_protocol"].get<bool>() ? "installed" : "absent") +
         ", EFI_TCG_PROTOCOL " + (s["tcg_protocol"].get<bool>() ? "installed" : "absent") + "; event log " +
         std::to_string(s["event_log_size"].get<size_t>()) + " bytes (" +
         (tpm12 ? "TCG 1.2 format, SHA-1: " : "Spec ID event and ") + std::to_string(s["events"].size()) +
         " measurements)\n";
  for (const auto& f : s["failed_commands"])
    out += "  " + f["command"].get<std::string>() + " from " + f["agent"].get<std::string>() + " -> " +
           f["response"].get<std::string>() + "\n";
  if (s.contains("bank_request")) {
    const json& r = s["bank_request"];
    out += "  PCR banks asked for the next boot: " + r["banks"].get<std::string>() + " (TPM2_PCR_Allocate -> " +
           r["response"].get<std::string>() +
           (r["ok"].get<bool>() ? ", taking effect at the next TPM reset)\n" : ")\n");
  }
  for (const auto& c : s["hash_log_extend_calls"])
    if (!c["ok"].get<bool>())
      out += "  " + c["protocol"].get<std::string>() + " HashLogExtendEvent by " + c["agent"].get<std::string>() +
             " (PCR " + std::to_string(c["pcr"].get<uint32_t>()) + ", " + c["type_name"].get<std::string>() + " " +
             c["data"].get<std::string>() + ") -> " + c["status"].get<std::string>() + "\n";
  for (const auto& e : s["events"]) {
    out += "  PCR " + std::to_string(e["pcr"].get<uint32_t>()) + " " + e["type_name"].get<std::string>() + " " +
           e["data"].get<std::string>() + " by " + e["agent"].get<std::string>() + " through " +
           e["via"].get<std::string>() + (e["logged"].get<bool>() ? "" : " (extended only, not logged)") +
           (e["extended"].get<bool>() ? "" : " (logged only, not extended)") + "\n";
    for (const TpmBankInfo& b : kTpmBankInfo)
      if (e.contains(b.logName)) out += "      " + Padded(b.logName) + e[b.logName].get<std::string>() + "\n";
  }
  if (!s["pcr_read"].get<bool>())
    out += std::string("  ") + (tpm12 ? "TPM_PcrRead" : "TPM2_PCR_Read") + " failed: the PCRs cannot be shown\n";
  else if (s["pcrs"].empty())
    out += "  every PCR is still at its reset value\n";
  for (const auto& [index, p] : s["pcrs"].items()) {
    bool first = true;
    for (const auto& [bank, value] : p.items()) {
      out += (first ? "  PCR " + index + " now " : "  " + std::string(index.size() + 8, ' ')) + Padded(bank) +
             value.get<std::string>() + "\n";
      first = false;
    }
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
  const std::string pcrs = TpmPcrsText(*tpm, log);
  return WriteExportFile((dir / "eventlog.bin").string(), log.data(), log.size(), error) &&
         WriteExportFile((dir / "pcrs.txt").string(), pcrs.data(), pcrs.size(), error);
}

}  // namespace

namespace {
// The "pcrs:" part of tpm2_eventlog's output for these values: every bank, the PCRs of `indices`.
std::string PcrsPart(const PcrBanks& banks, const PcrBanks& indices) {
  auto line = [](uint32_t pcr, const std::vector<uint8_t>& digest) {
    char index[16];
    std::snprintf(index, sizeof index, "    %-2u : ", pcr);
    return index + DigestText(digest.data(), digest.size()) + "\n";
  };
  std::string text = "pcrs:\n";
  for (const TpmBankInfo& b : kTpmBankInfo) {
    const auto named = indices.Bank(b.alg);
    if (named.empty()) continue;
    const auto values = banks.Bank(b.alg);
    text += std::string("  ") + b.logName + ":\n";
    for (const auto& [pcr, unused] : named)
      if (auto it = values.find(pcr); it != values.end()) text += line(pcr, it->second);
  }
  return text;
}
}  // namespace

std::string PcrsText(const std::vector<uint8_t>& eventLog) {
  PcrBanks banks;
  if (!Tpm::Replay(eventLog, &banks)) return "";
  return PcrsPart(banks, banks);
}

std::string TpmPcrsText(Tpm& tpm, const std::vector<uint8_t>& eventLog) {
  PcrBanks replayed, read;
  if (!Tpm::Replay(eventLog, &replayed) || !tpm.ReadPcrs(&read)) return "";
  return PcrsPart(read, replayed);
}

ReportContributor TpmReportContributor() { return {"tpm", BuildTpmSection, RenderTpmSection, ExportTpm}; }

}  // namespace emu
