#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace tl::test {

// ternlink-sim as an outside program: a device root in a temporary folder, served until Stop.
class SimProcess {
  public:
    ~SimProcess();
    // Starts the simulator with the scenario (JSON text) and waits for "ready".
    bool Start(const QByteArray& scenarioJson, QString* error = nullptr);
    QString Root() const { return root_.path() + QStringLiteral("/root"); }
    // SIGTERM, then the transcript it printed.
    QJsonObject Stop();

  private:
    QTemporaryDir root_;
    QProcess process_;
    bool running_ = false;
};

struct ProgramResult {
    int exitCode = -1;
    QString out;
    QString err;
    bool finished = false;
};

// Runs TernlinkDiagN2 with args against deviceRoot, with a fresh data folder, and waits for it.
// The listening windows can be shortened (0 keeps the program's own figures).
ProgramResult RunProgram(const QStringList& args, const QString& deviceRoot, int listenMs = 0,
                         int responseMs = 0, int timeoutMs = 120000);

// The run log with its date line, process ids and temporary device root (".../root/") masked, so
// runs on different days and machines compare equal.
QString MaskDate(const QString& text);

// Compares text with tests/golden/<name>; with TL_UPDATE_GOLDEN=1 in the environment the file is
// written instead. Returns an empty string when equal, otherwise a readable difference.
QString CompareGolden(const QString& name, const QString& text);

// The commands an adapter of the transcript received, by COM number.
QStringList Commands(const QJsonObject& transcript, int com);
QJsonObject AdapterEntry(const QJsonObject& transcript, int com);

}  // namespace tl::test
