#pragma once

#include "app/ui/frm_top.h"

namespace tl::test {

// What every window test starts from: no splash display, no automatic update check, and message
// boxes recorded by prompter instead of shown.
inline WindowOptions QuietWindowOptions(Prompter& prompter) {
    WindowOptions options;
    options.updateCheck = false;
    options.splash = false;
    options.prompter = &prompter;
    return options;
}

}  // namespace tl::test
