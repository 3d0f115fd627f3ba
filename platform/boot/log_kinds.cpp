#include "platform/boot/log_kinds.h"

#include <string>

#include "platform/core/core.h"
#include "platform/core/memory_space_map.h"
#include "platform/core/status_code_router.h"
#include "platform/core/variable_store.h"
#include "platform/machine/machine.h"
#include "platform/boot/call_site.h"
#include "platform/text/guid_names.h"
#include "platform/text/status_text.h"
#include "platform/text/text_format.h"
#include "platform/services/pcd_database.h"
#include "support/uefi/runtime_services.h"

namespace emu {

std::string MemoryAttributeText(uint64_t a) {
  static const std::pair<uint64_t, const char*> names[] = {
      {EFI_MEMORY_UC, "UC"},   {EFI_MEMORY_WC, "WC"},          {EFI_MEMORY_WT, "WT"}, {EFI_MEMORY_WB, "WB"},
      {EFI_MEMORY_UCE, "UCE"}, {EFI_MEMORY_WP, "WP"},          {EFI_MEMORY_RP, "RP"}, {EFI_MEMORY_XP, "XP"},
      {EFI_MEMORY_RO, "RO"},   {EFI_MEMORY_RUNTIME, "RUNTIME"}};
  std::string out;
  for (const auto& [bit, name] : names)
    if (a & bit) out += (out.empty() ? "" : "|") + std::string(name);
  return out.empty() ? "0" : out;
}

namespace {

using nlohmann::json;

std::string AttributeText(uint32_t a) {
  static const std::pair<uint32_t, const char*> names[] = {{EFI_VARIABLE_NON_VOLATILE, "NV"},
                                                           {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
                                                           {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
                                                           {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
                                                           {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AW"},
                                                           {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "AT"},
                                                           {EFI_VARIABLE_APPEND_WRITE, "AP"}};
  std::string out;
  for (const auto& [bit, name] : names)
    if (a & bit) out += (out.empty() ? "" : "|") + std::string(name);
  return out.empty() ? "0" : out;
}

std::string Str(const json& j) { return j.get<std::string>(); }

json OutputJson(Platform& platform, size_t i) {
  const MachineOutput& o = platform.GetMachine().Outputs()[i];
  json j;
  j["time_ns"] = o.timeNs;
  if (o.kind == OutputKind::kPostCode) {
    j["kind"] = "post-code";
    j["code"] = o.postCode;
    j["width"] = o.postWidth;
  } else {
    j["kind"] = "trace";
    j["text"] = o.message.text;
    j["header"] = o.message.header;
    if (o.message.hasGuid) j["origin"] = GuidText(o.message.guid);
    if (o.message.malformed) j["malformed"] = o.message.problem;
  }
  return j;
}

void OutputText(std::ostream& out, const json& o) {
  if (o["kind"] == "post-code") {
    out << "  POST " << Hex(o["code"].get<uint32_t>(), 4) << "\n";
    return;
  }
  std::string text = Str(o["text"]);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  out << "       trace: \"" << text << "\"" << (o.contains("malformed") ? "  (malformed message)" : "") << "\n";
}

json VariableWriteJson(Platform& platform, size_t i) {
  const VariableWrite& w = platform.GetCore().Variables().Writes()[i];
  return {{"agent", w.agent},
          {"name", Utf16ToText(w.name)},
          {"guid", GuidText(w.guid)},
          {"guid_name", GuidName(w.guid)},
          {"attributes", w.attributes},
          {"size", w.data.size()},
          {"data", HexBytes(w.data.data(), w.data.size(), 64)},
          {"status", StatusText(w.status)}};
}

void VariableWriteText(std::ostream& out, const json& v) {
  const bool deleted = v["size"].get<size_t>() == 0;
  out << "  variable " << (deleted ? "deleted" : "written") << " by " << Str(v["agent"]) << ": \"" << Str(v["name"])
      << "\" " << Str(v["guid"]);
  if (!deleted) out << " " << AttributeText(v["attributes"]) << ", " << v["size"] << " bytes";
  out << " -> " << Str(v["status"]) << "\n";
  if (v["size"].get<size_t>()) out << "      " << Str(v["data"]) << "\n";
}

json ProtocolJson(Platform& platform, size_t i) {
  const auto& p = platform.GetCore().ProtocolEvents()[i];
  return {{"agent", p.agent},
          {"action", p.action},
          {"protocol", GuidText(p.protocol)},
          {"protocol_name", GuidName(p.protocol)},
          {"handle", Hex(reinterpret_cast<uint64_t>(p.handle))}};
}

void ProtocolText(std::ostream& out, const json& p) {
  if (p["agent"] == "platform") return;
  out << "  protocol " << Str(p["action"]) << " by " << Str(p["agent"]) << ": "
      << (Str(p["protocol_name"]).empty() ? "" : Str(p["protocol_name"]) + " ") << Str(p["protocol"]) << " on handle "
      << Str(p["handle"]) << "\n";
}

json TableJson(Platform& platform, size_t i) {
  const auto& t = platform.GetCore().TableEvents()[i];
  return {{"agent", t.agent},
          {"guid", GuidText(t.guid)},
          {"guid_name", GuidName(t.guid)},
          {"removed", t.table == nullptr},
          {"address", Hex(reinterpret_cast<uint64_t>(t.table))}};
}

void TableText(std::ostream& out, const json& t) {
  if (t["agent"] == "platform") return;
  out << "  configuration table " << (t["removed"].get<bool>() ? "removed" : "installed") << " by " << Str(t["agent"])
      << ": " << (Str(t["guid_name"]).empty() ? "" : Str(t["guid_name"]) + " ") << Str(t["guid"]) << " at "
      << Str(t["address"]) << "\n";
}

json AttributeChangeJson(Platform& platform, size_t i) {
  const auto& a = platform.GetCore().MemorySpace().Changes()[i];
  return {{"agent", a.agent},
          {"base", Hex(a.base)},
          {"length", Hex(a.length)},
          {"attributes", MemoryAttributeText(a.attributes)},
          {"status", StatusText(a.status)}};
}

void AttributeChangeText(std::ostream& out, const json& a) {
  if (a["agent"] == "platform") return;
  out << "  memory attributes set by " << Str(a["agent"]) << ": " << Str(a["base"]) << " +" << Str(a["length"])
      << " -> " << Str(a["attributes"]) << " (" << Str(a["status"]) << ")\n";
}

json PcdWriteJson(Platform& platform, size_t i) {
  const auto& p = platform.Pcd().Writes()[i];
  return {{"agent", p.agent}, {"token", p.token}, {"value", p.value}, {"status", StatusText(p.status)}};
}

void PcdWriteText(std::ostream& out, const json& p) {
  out << "  PCD " << p["token"] << " set to " << p["value"] << " by " << Str(p["agent"]) << " (" << Str(p["status"])
      << ")\n";
}

json StatusCodeJson(Platform& platform, size_t i) {
  const auto& c = platform.GetCore().StatusCodes().Reported()[i];
  return {{"agent", c.agent}, {"type", Hex(c.type, 8)}, {"value", Hex(c.value, 8)}, {"instance", c.instance}};
}

void StatusCodeText(std::ostream& out, const json& c) {
  out << "  status code reported by " << Str(c["agent"]) << ": type " << Str(c["type"]) << " value " << Str(c["value"])
      << "\n";
}

json FindingJson(Platform& platform, const ServiceFault& f) {
  const Rule& rule = RuleOf(f.rule);
  json j = {{"agent", f.agent},
            {"service", f.service},
            {"detail", f.detail},
            {"rule", rule.id},
            {"class", RuleClassName(rule.kind)},
            {"source", rule.source},
            {"site", CallSiteText(f.stack)}};
  if (platform.GetBoard().ExpectsRule(rule.id)) j["expected"] = true;
  return j;
}

json FaultJson(Platform& platform, size_t i) { return FindingJson(platform, platform.GetCore().Faults()[i]); }
json RuleNoteJson(Platform& platform, size_t i) { return FindingJson(platform, platform.GetCore().RuleNotes()[i]); }

void FaultText(std::ostream& out, const json& f) {
  const bool warning = f.value("class", "fault") == "warning";
  out << "  " << (warning ? "WARNING" : "FAULT") << " [" << f.value("rule", "") << "]"
      << (f.value("expected", false) ? " (expected on this board)" : "") << ": " << Str(f["agent"]) << " called "
      << Str(f["service"]) << ": " << Str(f["detail"]) << "\n    rule: " << f.value("source", "")
      << "; call site: " << f.value("site", "") << "\n";
}

json StrayJson(Platform& platform, size_t i) {
  const BusAccess& a = platform.GetMachine().UnmappedAccesses()[i];
  return {{"space", a.space == BusSpace::kIo ? "io" : "mmio"},
          {"address", Hex(a.address)},
          {"width", a.width},
          {"write", a.write},
          {"value", Hex(a.value)}};
}

void StrayText(std::ostream& out, const json& s) {
  out << "  FAULT: stray " << Str(s["space"]) << (s["write"].get<bool>() ? " write " : " read ") << "at "
      << Str(s["address"]) << " (" << s["width"] << " bytes)\n";
}

json UnimplementedJson(Platform& platform, size_t i) {
  const auto& u = platform.GetMachine().UnimplementedAccesses()[i];
  return {{"device", u.device},
          {"offset", Hex(u.access.address)},
          {"width", u.access.width},
          {"write", u.access.write},
          {"value", Hex(u.access.value)}};
}

void UnimplementedText(std::ostream& out, const json& u) {
  out << "  FAULT: " << (u["write"].get<bool>() ? "write" : "read") << " of " << Str(u["device"])
      << " at unimplemented offset " << Str(u["offset"]) << " (" << u["width"] << " bytes)\n";
}

}  // namespace

const LogKindEntry kLogKinds[kLogKindCount] = {
    {LogKind::kOutputs, "outputs", [](Platform& p) { return p.GetMachine().Outputs().size(); }, OutputJson, OutputText},
    {LogKind::kVariableWrites, "variable_writes",
     [](Platform& p) { return p.HasCore() ? p.GetCore().Variables().Writes().size() : 0; }, VariableWriteJson,
     VariableWriteText},
    {LogKind::kProtocolEvents, "protocols",
     [](Platform& p) { return p.HasCore() ? p.GetCore().ProtocolEvents().size() : 0; }, ProtocolJson, ProtocolText},
    {LogKind::kTableEvents, "configuration_tables",
     [](Platform& p) { return p.HasCore() ? p.GetCore().TableEvents().size() : 0; }, TableJson, TableText},
    {LogKind::kAttributeChanges, "memory_attributes",
     [](Platform& p) { return p.HasCore() ? p.GetCore().MemorySpace().Changes().size() : 0; }, AttributeChangeJson,
     AttributeChangeText},
    {LogKind::kPcdWrites, "pcd_writes", [](Platform& p) { return p.HasPcd() ? p.Pcd().Writes().size() : 0; },
     PcdWriteJson, PcdWriteText},
    {LogKind::kStatusCodes, "status_codes",
     [](Platform& p) { return p.HasCore() ? p.GetCore().StatusCodes().Reported().size() : 0; }, StatusCodeJson,
     StatusCodeText},
    {LogKind::kFaults, "faults", [](Platform& p) { return p.HasCore() ? p.GetCore().Faults().size() : 0; }, FaultJson,
     FaultText},
    {LogKind::kRuleNotes, "rule_notes", [](Platform& p) { return p.HasCore() ? p.GetCore().RuleNotes().size() : 0; },
     RuleNoteJson, FaultText},
    {LogKind::kUnmapped, "stray_accesses", [](Platform& p) { return p.GetMachine().UnmappedAccesses().size(); },
     StrayJson, StrayText},
    {LogKind::kUnimplemented, "unimplemented_accesses",
     [](Platform& p) { return p.GetMachine().UnimplementedAccesses().size(); }, UnimplementedJson, UnimplementedText},
};

}  // namespace emu
