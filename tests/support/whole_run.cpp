/*
 * Runs the real programs as separate processes for whole-run tests and checks their output.
 * SimProcess writes a scenario file into its temporary folder, starts ternlink-sim on it and waits
 * for a first line of "ready"; Stop sends SIGTERM and parses the JSON transcript the simulator
 * printed, which AdapterEntry and Commands search by COM number. RunProgram starts TernlinkDiagN2
 * against a device root with a fresh data folder, and MaskDate and CompareGolden turn its log into
 * text that compares equal across runs and check it against a stored file.
 */
#include "support/whole_run.h"

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace tl::test {

SimProcess::~SimProcess() {
    // Stops a simulator still marked running, so a test that skips Stop leaves no process behind.
    if (running_) Stop();
}

bool SimProcess::Start(const QByteArray& scenarioJson, QString* error) {
    const QString scenario = root_.filePath(QStringLiteral("scenario.json"));
    QFile f(scenario);
    // A short write counts as failure, since the simulator would read a cut-off scenario.
    if (!f.open(QIODevice::WriteOnly) || f.write(scenarioJson) != scenarioJson.size()) {
        if (error) *error = QStringLiteral("cannot write the scenario");
        return false;
    }
    f.close();
    process_.setProgram(QStringLiteral(TL_BIN_DIR "/ternlink-sim"));
    process_.setArguments(
        {QStringLiteral("--root"), Root(), QStringLiteral("--scenario"), scenario});
    process_.start();
    if (!process_.waitForStarted(5000)) {
        if (error) *error = QStringLiteral("ternlink-sim did not start");
        return false;
    }
    // Set as soon as the process starts, so a failed wait for ready still lets the destructor stop
    // it.
    running_ = true;
    // Waits in steps of up to ten seconds until a whole line is there; output without a newline
    // only loops again.
    while (!process_.canReadLine()) {
        if (!process_.waitForReadyRead(10000)) {
            if (error)
                *error = QStringLiteral("no ready line: ") +
                         QString::fromUtf8(process_.readAllStandardError());
            return false;
        }
    }
    const QByteArray line = process_.readLine();
    // The first line must be exactly "ready" and a newline; anything else fails with that line in
    // the error.
    if (line != "ready\n") {
        if (error) *error = QStringLiteral("unexpected first line: ") + QString::fromUtf8(line);
        return false;
    }
    return true;
}

QJsonObject SimProcess::Stop() {
    if (!running_) return {};
    // Cleared first, so a second Stop returns an empty object.
    running_ = false;
    // A simulator that already ended has no id (0), and kill(0) would signal this whole process
    // group.
    const qint64 pid = process_.processId();
    if (pid <= 0) return {};
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    // The ready line was read in Start, so standard output now holds only the transcript printed
    // after it.
    process_.waitForFinished(10000);
    const QByteArray out = process_.readAllStandardOutput();
    // Output that is not a JSON object gives an empty object.
    return QJsonDocument::fromJson(out.trimmed()).object();
}

ProgramResult RunProgram(const QStringList& args, const QString& deviceRoot, int listenMs,
                         int responseMs, int timeoutMs) {
    // Removed when this function returns, so each run starts with a data folder of its own.
    QTemporaryDir data;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Zero or negative leaves the variable unset and the program's own windows in place.
    if (listenMs > 0) env.insert(QStringLiteral("TERNLINK_LISTEN_MS"), QString::number(listenMs));
    if (responseMs > 0)
        env.insert(QStringLiteral("TERNLINK_RESPONSE_MS"), QString::number(responseMs));
    p.setProcessEnvironment(env);
    QStringList all = args;
    // An empty deviceRoot passes no --device-root at all.
    if (!deviceRoot.isEmpty()) all << QStringLiteral("--device-root") << deviceRoot;
    all << QStringLiteral("--data-dir") << data.path();
    p.start(QStringLiteral(TL_BIN_DIR "/TernlinkDiagN2"), all);
    ProgramResult r;
    r.finished = p.waitForFinished(timeoutMs);
    // A run past timeoutMs is killed; finished stays false and the exit code and output are
    // whatever it left.
    if (!r.finished) p.kill();
    // Lets a killed process end before its exit code and output are read; after a normal finish it
    // returns at once.
    p.waitForFinished(2000);
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString MaskDate(const QString& text) {
    // (?m) makes ^ match at every line start, so each "Date: " line is masked up to its end.
    static const QRegularExpression date(QStringLiteral("(?m)^Date: [^\\r\\n]*"));
    // A holder's process id and the temporary device root change from run to run.
    static const QRegularExpression pid(QStringLiteral("\\(pid [0-9]+\\)"));
    // Takes the path back to the last space or parenthesis, e.g. "/tmp/abc/root/dev/x" becomes
    // "<root>/dev/x".
    static const QRegularExpression root(QStringLiteral("[^\\s(]*/root/"));
    QString out = text;
    out.replace(date, QStringLiteral("Date: <masked>"));
    out.replace(pid, QStringLiteral("(pid <masked>)"));
    out.replace(root, QStringLiteral("<root>/"));
    return out;
}

QString CompareGolden(const QString& name, const QString& text) {
    const QString path = QStringLiteral(TL_SOURCE_DIR "/tests/golden/") + name;
    // Only whether the variable is set matters, so any value, 0 included, rewrites the file.
    if (qEnvironmentVariableIsSet("TL_UPDATE_GOLDEN")) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write ") + path;
        f.write(text.toUtf8());
        // Writing counts as equal, so the run that updates golden files never fails on them.
        return QString();
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("no golden file ") + path;
    const QString want = QString::fromUtf8(f.readAll());
    if (want == text) return QString();
    const QStringList a = want.split('\n'), b = text.split('\n');
    // Reports the first differing line; value() past the end gives an empty string, so a missing
    // line shows as empty.
    for (int i = 0; i < qMax(a.size(), b.size()); ++i) {
        if (a.value(i) != b.value(i))
            return QStringLiteral("%1 differs at line %2:\n  want: %3\n  got:  %4")
                .arg(name)
                .arg(i + 1)
                .arg(a.value(i), b.value(i));
    }
    return name + QStringLiteral(" differs");
}

QJsonObject AdapterEntry(const QJsonObject& transcript, int com) {
    // The first adapter whose com matches; none gives an empty object, and Commands then an empty
    // list.
    for (const auto& v : transcript.value(QStringLiteral("adapters")).toArray())
        if (v.toObject().value(QStringLiteral("com")).toInt() == com) return v.toObject();
    return {};
}

QStringList Commands(const QJsonObject& transcript, int com) {
    QStringList out;
    for (const auto& v : AdapterEntry(transcript, com).value(QStringLiteral("commands")).toArray())
        out << v.toString();
    return out;
}

}  // namespace tl::test
