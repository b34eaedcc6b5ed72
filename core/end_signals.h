#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace tl {

// SIGTERM and SIGINT only write a byte in their handler; onSignal then runs in the event loop,
// once for every signal (a second one asks to end at once), where it may end waits, close windows
// and quit, so destructors clean up (ports closed, an isolated bus connected again, the virtual
// adapters' temporary root removed). Returns the
// notifier that must live as long as the handling is wanted, or nullptr when the pipe cannot be
// made (the default handling stays then).
std::unique_ptr<QSocketNotifier> CatchEndSignals(const std::function<void()>& onSignal);

}  // namespace tl
