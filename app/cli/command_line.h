#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace tl {

// What the command line asked for.
struct CommandLine {
    enum class Mode { Window, Run, Monitor, CheckUpdate, CheckSetup, Help, Version, BadUsage };
    Mode mode = Mode::Window;
    QString test;  // --run TEST: all | hvacpro | supervisory | obd | driver
    QString reportFile;
    QString jsonFile;        // --json FILE
    QString reportPdfFile;   // --report-pdf FILE
    QString compareFile;     // --compare EARLIER.json
    QString monitorPort;     // --monitor COMn | n | all: "all" or the number
    qint64 durationMs = -1;  // --duration SECONDS; -1: until a signal ends the monitor
    QString captureFile;     // --capture FILE (with --monitor, or --run supervisory or all)
    bool printTree = false;
    QList<QPair<QString, QString>> project;  // --project F=V, in order
    bool demo = false;
    QString scenarioFile;
    QString deviceRoot;
    QString comDir;
    QString dataDir;
    bool noUpdateCheck = false;
    QString error;  // for BadUsage

    static CommandLine Parse(const QStringList& args);
    // A run without a window: --run or --monitor.
    bool Headless() const { return mode == Mode::Run || mode == Mode::Monitor; }
    static QString Usage();
};

}  // namespace tl
