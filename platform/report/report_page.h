// The report page: one self-contained HTML file (polyglot markup: HTML that is also well-formed
// XML) with the boot chart, the memory picture and the whole report as foldable tables: the
// drivers, every phase with what happened in it, the variables in the store, and every report
// section. Sections are walked generically from their JSON, so a section a driver area adds shows
// up without code here; with the board, each section is headed as its text rendering heads it and
// carries that text too. Plain HTML and CSS; the only script is the two fold / unfold buttons.
// Nothing is fetched: no style sheet, script, font or image from elsewhere.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace emu {

struct Board;

// `board` may be null: sections are then headed by their names.
std::string RenderReportPage(const nlohmann::json& report, const Board* board);

// The heading a section gets on the page: the first line of its text rendering, else its name.
std::string SectionHeading(const std::string& name, const nlohmann::json& section, const Board* board);

}  // namespace emu
