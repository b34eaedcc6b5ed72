#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "sim/scenario.h"
#include "sim/virtual_adapters.h"

namespace tl {

// The virtual adapters of --demo, in this process: a temporary device root with the adapters of
// a scenario, served from the event loop of the thread that made the session (the UI thread), and
// made the program's device root. Destroying the session stops the adapters, puts the previous
// device root back and removes the temporary root.
class DemoSession {
  public:
    static std::unique_ptr<DemoSession> Start(const Scenario& scenario, QString* error);
    ~DemoSession();
    DemoSession(const DemoSession&) = delete;
    DemoSession& operator=(const DemoSession&) = delete;

    QString Root() const { return dir_.path(); }
    VirtualAdapters& Adapters() { return adapters_; }

  private:
    DemoSession() = default;

    QTemporaryDir dir_;
    VirtualAdapters adapters_;
    QString previousRoot_;
};

}  // namespace tl
