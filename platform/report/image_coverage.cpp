#include "platform/report/image_coverage.h"

#include <cstdio>
#include <map>

#include "platform/pe_runtime/image_runtime.h"

namespace emu {

using nlohmann::json;

json ImageCoverageJson(const ImageRuntime& runtime) {
  json images = json::array();
  for (const auto& image : runtime.Images()) {
    struct Reached {
      uint64_t blocks = 0, executions = 0, instructions = 0;
    };
    std::map<uint32_t, Reached> byStart;  // by the function's RVA
    uint64_t instructions = 0;
    for (const auto& [rva, hits] : image->blockHits) {
      uint32_t start = 0;
      if (!image->map.FunctionAt(rva, nullptr, &start)) start = 0;
      Reached& r = byStart[start];
      ++r.blocks;
      r.executions += hits.executions;
      r.instructions += hits.executions * hits.instructions;
      instructions += hits.executions * hits.instructions;
    }
    json functions = json::array();
    size_t reached = 0;
    const auto all = image->map.Functions();
    for (const auto& [rva, name] : all) {
      const auto it = byStart.find(rva);
      const Reached r = it == byStart.end() ? Reached{} : it->second;
      if (r.blocks > 0) ++reached;
      functions.push_back({{"function", name},
                           {"rva", rva},
                           {"blocks", r.blocks},
                           {"executions", r.executions},
                           {"instructions", r.instructions}});
    }
    if (all.empty() || all.front().first > 0)
      if (const auto it = byStart.find(0); it != byStart.end())
        functions.insert(functions.begin(), json{{"function", ""},
                                                 {"rva", 0},
                                                 {"blocks", it->second.blocks},
                                                 {"executions", it->second.executions},
                                                 {"instructions", it->second.instructions}});
    images.push_back({{"image", image->name + ".efi"},
                      {"functions", all.size()},
                      {"functions_reached", reached},
                      {"blocks", image->blockHits.size()},
                      {"instructions", instructions},
                      {"by_function", functions}});
  }
  return {{"images", images}};
}

std::string ImageCoverageSummary(const json& coverage) {
  std::string out;
  for (const json& image : coverage.value("images", json::array())) {
    const auto functions = image.value("functions", uint64_t{0}),
               reached = image.value("functions_reached", uint64_t{0});
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s: %llu of %llu functions reached (%.1f%%), %llu blocks executed, %llu instructions\n",
                  image.value("image", "").c_str(), static_cast<unsigned long long>(reached),
                  static_cast<unsigned long long>(functions), functions ? 100.0 * reached / functions : 0.0,
                  static_cast<unsigned long long>(image.value("blocks", uint64_t{0})),
                  static_cast<unsigned long long>(image.value("instructions", uint64_t{0})));
    out += line;
  }
  return out;
}

std::string ImageCoverageListing(const json& image) {
  std::string out = "# " + image.value("image", "") + ": reached, RVA, blocks, executions, instructions, function\n";
  for (const json& f : image.value("by_function", json::array())) {
    char line[96];
    std::snprintf(line, sizeof line, "%s 0x%06llx %6llu %10llu %12llu  ", f.value("blocks", 0) ? "yes" : "no ",
                  static_cast<unsigned long long>(f.value("rva", uint64_t{0})),
                  static_cast<unsigned long long>(f.value("blocks", uint64_t{0})),
                  static_cast<unsigned long long>(f.value("executions", uint64_t{0})),
                  static_cast<unsigned long long>(f.value("instructions", uint64_t{0})));
    out += line + f.value("function", "") + "\n";
  }
  return out;
}

}  // namespace emu
