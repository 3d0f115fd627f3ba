// bootsim capture DIR [--root ROOT]: takes the board from the running machine (or from ROOT, a
// tree laid out like its /sys, /proc and /dev) into DIR/board.toml and its files, and prints
// the summary of what each source gave.
#pragma once

namespace bootsim {

// argv[0] is "capture". The exit status: 0, or 2 for a usage error or a DIR that cannot be written.
int RunCapture(int argc, char** argv);

}  // namespace bootsim
