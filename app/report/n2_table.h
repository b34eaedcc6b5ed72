#pragma once

#include <QJsonObject>
#include <QList>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QRectF>
#include <QStringList>

#include "app/engine/run_results.h"

namespace tl {

// What was heard on each adapter's N2 bus, as tables: one per adapter and listening (the
// supervisory check's window, the bus monitor), a row per address. Text only, so the PDF reads
// the same in any viewer and its text can be searched.
struct N2Table {
    QString title;            // "COM 1 - Supervisory Controller Check"
    QString bus;              // frames, errors, cycle, ...
    QList<QStringList> rows;  // address, polls, acks, naks (codes), time-outs, retries, latency
};
QList<N2Table> N2Tables(const RunResults& results);
QStringList N2TableColumns();

// New pages on device with the tables, headed "N2 Bus Traffic"; nothing when none was heard.
void DrawN2Pages(QPagedPaintDevice& device, QPainter& painter, const QRectF& page,
                 const RunResults& results);

}  // namespace tl
