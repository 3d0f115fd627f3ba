// The boot chart: one self-contained SVG of a boot (no script, no external font or file), in the
// manner of a boot-time plot. Time runs left to right; each phase of the timeline is a band; each
// driver and each emulated component that ran code has a lane with a bar for every run of its code
// (entry point, notification, component call) where it ran; POST codes are ticks with their value
// on a lane of their own; driver faults are red marks in the lane of whoever caused them, numbered,
// with their text listed below the lanes.
//
// The axis is virtual time, but every step of the boot (a run beginning or ending, a POST code, a
// fault, a phase boundary) advances it by a few pixels at least: most of a boot takes no virtual
// time at all, and its order would otherwise collapse into one line. Phase boundaries carry their
// times.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace emu {

// The chart of a boot report (BuildBootReport's JSON).
std::string RenderBootChart(const nlohmann::json& report);

}  // namespace emu
