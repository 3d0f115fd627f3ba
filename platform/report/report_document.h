// The report as bootsim prints and exports it: one document for any number of boots, versioned so
// that a reader can tell which shape it holds (platform/report/report.schema.json describes it,
// JSON Schema draft 2020-12):
//   {"schema_version": 1, "boots": [<the report of boot 1>, <boot 2>, ...]}
// A single boot is a list of one. The version changes with any change of shape a reader could trip
// over: a key removed, renamed or of another type.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

namespace emu {

inline constexpr int kReportSchemaVersion = 1;

// The document of these boots' reports, in boot order.
nlohmann::json ReportDocument(std::vector<nlohmann::json> boots);
// Whether `json` is a document (else it is taken for the report of one boot).
bool IsReportDocument(const nlohmann::json& json);
// The boots of a document; the report itself, as a list of one, for the report of one boot.
std::vector<nlohmann::json> BootsOf(const nlohmann::json& json);

}  // namespace emu
