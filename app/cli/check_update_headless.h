#pragma once

#include <QString>
#include <cstdio>

namespace tl {

// --check-update: Help > Check For Update without a window. Boxes go to standard error as
// "TITLE: TEXT", questions are answered No. Settings come from [Update] of TernlinkDiagN2.ini
// in the data folder. Returns 0 when the program is current, 1 when an update exists, 3 when the
// check could not be made (the reason is in the box on standard error).
int RunCheckUpdateHeadless();
// The same with the version this program calls its own and where the boxes go.
int RunCheckUpdateHeadless(const QString& programVersion, std::FILE* boxes);

}  // namespace tl
