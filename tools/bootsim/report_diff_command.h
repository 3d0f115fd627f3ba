// `bootsim diff A B`: two reports compared by meaning (platform/report/report_diff.h). A and B are
// report files (report.json of an export, or what --json printed) or boards, booted on the spot.
#pragma once

namespace bootsim {

// argv[0] is "diff". Prints the changes per area, or that there are none; exit status 0 when the
// reports mean the same, 1 when anything differs, 2 for a usage error or a file that is no report.
int RunReportDiff(int argc, char** argv);

}  // namespace bootsim
