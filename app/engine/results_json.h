#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "app/engine/result_tree.h"
#include "app/engine/run_results.h"

namespace tl {

// The results file: what a run found, in a form that another program or the next visit reads.
// Its layout is the JSON Schema in schemas/results.schema.json.
// Version 2 adds what the supervisory check and the bus monitor heard ("n2", "n2_monitor");
// files of version 1 read as before.
inline constexpr int kResultsSchemaVersion = 2;
inline const char kResultsFormat[] = "ternlink-n2-results";

QJsonObject ResultsToJson(const RunResults& results, const ResultTree& tree);
QByteArray ResultsJsonBytes(const RunResults& results, const ResultTree& tree);
// Written whole or not at all; on failure error names the file and the reason.
bool WriteResultsJson(const QString& path, const RunResults& results, const ResultTree& tree,
                      QString* error);

// Reads the results of an earlier run. False, with the reason in error, when the file cannot be
// read, is not results JSON, or was written by a newer schema than this program knows.
bool ReadResultsJson(const QString& path, QJsonObject* results, QString* error);
// The same for text already read.
bool ParseResultsJson(const QByteArray& bytes, QJsonObject* results, QString* error);

// Names used in the file.
QString BandName(N2Band band);
std::optional<N2Band> BandFromName(const QString& name);
// A single as the shortest decimal that reads back as the same single (0.05f is 0.05, not
// 0.0500000007).
double JsonVolts(float v);

}  // namespace tl
