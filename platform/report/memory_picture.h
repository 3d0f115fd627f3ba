// The memory picture: one self-contained SVG of the memory types the processors' MTRRs give the
// whole physical address space, from the report's "MTRRs" section. One bar for each distinct MTRR
// state, at the start of ready to boot and after the boot (processors whose registers are equal
// share a bar, named by their numbers), coloured by effective type with a legend, on a piecewise
// axis: the first MiB and the rest below 4 GiB linear, above 4 GiB logarithmic. The flash window,
// the graphics aperture and the top of upper usable DRAM are marked across the bars.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace emu {

// The picture of an "MTRRs" report section; a short SVG saying so when the section holds no state.
std::string RenderMemoryPicture(const nlohmann::json& mtrrSection);

}  // namespace emu
