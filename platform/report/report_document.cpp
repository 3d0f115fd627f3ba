#include "platform/report/report_document.h"

namespace emu {

using nlohmann::json;

json ReportDocument(std::vector<json> boots) {
  json document = json::object();
  document["schema_version"] = kReportSchemaVersion;
  document["boots"] = json::array();
  for (json& boot : boots) document["boots"].push_back(std::move(boot));
  return document;
}

bool IsReportDocument(const json& j) {
  return j.is_object() && j.contains("schema_version") && j.contains("boots") && j["boots"].is_array();
}

std::vector<json> BootsOf(const json& j) {
  if (IsReportDocument(j)) return j["boots"].get<std::vector<json>>();
  if (j.is_object()) return {j};
  return {};
}

}  // namespace emu
