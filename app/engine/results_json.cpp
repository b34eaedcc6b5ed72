/*
 * Builds, writes, reads and checks the results file. ResultsToJson turns RunResults into one JSON
 * object and takes each adapter's findings from the result tree through AdapterNodes.
 * ResultsJsonBytes indents that object, and WriteResultsJson saves the bytes whole through
 * WriteRunOutput. Reading goes the other way: ReadResultsJson loads a bounded amount from the
 * file, and ParseResultsJson accepts it only when the format name matches, the schema version is a
 * whole number from 1 to kResultsSchemaVersion, and an adapters array is present. BandName and
 * BandFromName give the spelling of the bands in both directions.
 */
#include "app/engine/results_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <charconv>
#include <cstdlib>

#include "app/engine/report_file.h"
#include "core/safe_file.h"
#include "core/version.h"

namespace tl {

namespace {

// An absent value is written as JSON null; the key itself is kept.
QJsonValue OrNull(const std::optional<QString>& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// Each reading holds its volts through JsonVolts, its band's name, and the colour ColourOf gives
// that band, as a number.
QJsonObject Reading(const VoltageReading& r) {
    return {{QStringLiteral("volts"), JsonVolts(r.volts)},
            {QStringLiteral("band"), BandName(r.band)},
            {QStringLiteral("colour"), qint64(clsN2Voltages::ColourOf(r.band))}};
}

// An empty image and an unset colour both become JSON null.
QJsonObject Finding(const ResultNode& n) {
    return {{QStringLiteral("key"), n.key},
            {QStringLiteral("caption"), n.caption},
            {QStringLiteral("image"), n.image.isEmpty() ? QJsonValue() : QJsonValue(n.image)},
            {QStringLiteral("colour"), n.colour ? QJsonValue(qint64(*n.colour)) : QJsonValue()}};
}

QJsonObject Adapter(const AdapterResult& a, const ResultTree& tree) {
    // Voltages is null when none were measured. Otherwise it holds the four readings, named
    // n2_pos, n2_neg, difference and reference.
    QJsonObject voltages;
    if (a.voltages)
        voltages = {{QStringLiteral("n2_pos"), Reading(a.voltages->pos)},
                    {QStringLiteral("n2_neg"), Reading(a.voltages->neg)},
                    {QStringLiteral("difference"), Reading(a.voltages->diff)},
                    {QStringLiteral("reference"), Reading(a.voltages->ref)}};
    QJsonArray findings;
    // Findings are this adapter's nodes from every section that lists adapters, in tree order.
    for (const ResultNode& n : AdapterNodes(tree, a.index)) findings.append(Finding(n));
    QJsonObject o{
        {QStringLiteral("index"), a.index},
        {QStringLiteral("com_port"), a.comPort},
        {QStringLiteral("identity"), QJsonObject{{QStringLiteral("vendor_id"), a.vendorId},
                                                 {QStringLiteral("product_id"), a.productId},
                                                 {QStringLiteral("serial"), a.serial},
                                                 {QStringLiteral("description"), a.description}}},
        {QStringLiteral("obd_capable"), a.obdCapable},
        {QStringLiteral("firmware"), OrNull(a.firmware)},
        {QStringLiteral("voltages"), a.voltages ? QJsonValue(voltages) : QJsonValue()},
        {QStringLiteral("no_voltages_reason"),
         a.noVoltagesReason.isEmpty() ? QJsonValue() : QJsonValue(a.noVoltagesReason)},
        {QStringLiteral("relay"), a.relay},
        {QStringLiteral("findings"), findings},
    };
    // Only where something was heard.
    if (!a.n2.isEmpty()) o.insert(QStringLiteral("n2"), a.n2);
    if (!a.n2Monitor.isEmpty()) o.insert(QStringLiteral("n2_monitor"), a.n2Monitor);
    return o;
}

// ISO 8601 with the offset from UTC written out (+00:00 rather than Z), to the second.
QString IsoWithOffset(const QDateTime& t) {
    // An invalid time gives an empty string.
    if (!t.isValid()) return QString();
    const int offset = t.offsetFromUtc();
    // offsetFromUtc is in seconds. For example, -16200 gives 270 minutes and so "-04:30", while 0
    // gives "+00:00".
    const int minutes = qAbs(offset) / 60;
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Stores why in *error when error is given, and always returns false, so callers can return its
// result directly.
bool Fail(QString* error, const QString& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

// Overrange, and any value other than the three named cases, falls through to "overrange" after
// the switch.
QString BandName(N2Band band) {
    switch (band) {
        case N2Band::Below:
            return QStringLiteral("below_band");
        case N2Band::InBand:
            return QStringLiteral("in_band");
        case N2Band::Above:
            return QStringLiteral("above_band");
        case N2Band::Overrange:
            break;
    }
    return QStringLiteral("overrange");
}

std::optional<N2Band> BandFromName(const QString& name) {
    // Tries each band's name in turn, so every name BandName writes reads back to its band. Any
    // other text gives nullopt.
    for (N2Band b : {N2Band::Below, N2Band::InBand, N2Band::Above, N2Band::Overrange})
        if (BandName(b) == name) return b;
    return std::nullopt;
}

double JsonVolts(float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf - 1, v);
    *r.ptr = '\0';
    return std::strtod(buf, nullptr);
}

QJsonObject ResultsToJson(const RunResults& results, const ResultTree& tree) {
    QJsonObject project;
    // QJsonObject sorts its keys and keeps one value per name, so a repeated project field keeps
    // only its last value.
    for (const auto& [field, value] : results.project) project.insert(field, value);
    QJsonArray adapters;
    for (const AdapterResult& a : results.adapters) adapters.append(Adapter(a, tree));
    // Comparison is null when no comparison ran.
    return {
        {QStringLiteral("format"), QLatin1String(kResultsFormat)},
        {QStringLiteral("schema_version"), kResultsSchemaVersion},
        {QStringLiteral("program"), QJsonObject{{QStringLiteral("name"), ExecutableName()},
                                                {QStringLiteral("version"), VersionText()}}},
        {QStringLiteral("started"), IsoWithOffset(results.started)},
        {QStringLiteral("virtual_adapters"), results.virtualAdapters},
        {QStringLiteral("project"), project},
        {QStringLiteral("sections"), QJsonArray::fromStringList(results.sections)},
        {QStringLiteral("outcome"), results.outcome},
        {QStringLiteral("adapters"), adapters},
        {QStringLiteral("comparison"),
         results.comparison.isEmpty() ? QJsonValue() : QJsonValue(results.comparison)},
    };
}

QByteArray ResultsJsonBytes(const RunResults& results, const ResultTree& tree) {
    return QJsonDocument(ResultsToJson(results, tree)).toJson(QJsonDocument::Indented);
}

bool WriteResultsJson(const QString& path, const RunResults& results, const ResultTree& tree,
                      QString* error) {
    return WriteRunOutput(path, ResultsJsonBytes(results, tree), QStringLiteral("Results"), error);
}

bool ReadResultsJson(const QString& path, QJsonObject* results, QString* error) {
    // A results file is a few kilobytes; anything far larger is not one. Opened without blocking
    // and only when it is a regular file, so a pipe or a device named here cannot hang the run.
    QByteArray bytes;
    QString reason;
    // The limit is 16,777,216 bytes. Any outcome other than Read fails, and an empty reason is
    // reported as "No such file."
    if (ReadFileBounded(path, 16 * 1024 * 1024, &bytes, &reason) != ReadOutcome::Read)
        return Fail(error,
                    QStringLiteral("The earlier results %1 could not be read\r\n%2")
                        .arg(path, reason.isEmpty() ? QStringLiteral("No such file.") : reason));
    QString why;
    if (!ParseResultsJson(bytes, results, &why))
        return Fail(error, QStringLiteral("%1 %2").arg(path, why));
    return true;
}

bool ParseResultsJson(const QByteArray& bytes, QJsonObject* results, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    const QString notResults = QStringLiteral("is not a results file of this program: %1");
    // A null document means the text was not valid JSON, and the parser's message is given as the
    // reason.
    if (doc.isNull()) return Fail(error, notResults.arg(parseError.errorString()));
    if (!doc.isObject()) return Fail(error, notResults.arg(QStringLiteral("no JSON object")));
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("format")).toString() != QLatin1String(kResultsFormat))
        return Fail(
            error,
            notResults.arg(
                QStringLiteral("its format is not \"%1\"").arg(QLatin1String(kResultsFormat))));
    const QJsonValue version = o.value(QStringLiteral("schema_version"));
    // The version must be a JSON number that is whole and at least 1. So 2 passes, while 2.5, 0
    // and the string "2" fail.
    if (!version.isDouble() || version.toDouble() != double(version.toInt()) || version.toInt() < 1)
        return Fail(error, notResults.arg(QStringLiteral("it has no valid schema version")));
    // A version newer than this program knows gets its own message asking for an update, not the
    // "not a results file" one.
    if (version.toInt() > kResultsSchemaVersion)
        return Fail(error, QStringLiteral("was written with results schema version %1; this "
                                          "program reads up to version %2. Please update the "
                                          "program to compare with it.")
                               .arg(version.toInt())
                               .arg(kResultsSchemaVersion));
    // Only the adapters array is checked; the other fields are taken as they are.
    if (!o.value(QStringLiteral("adapters")).isArray())
        return Fail(error, notResults.arg(QStringLiteral("it lists no adapters")));
    // results may be null, which makes this call a check only.
    if (results) *results = o;
    return true;
}

}  // namespace tl
