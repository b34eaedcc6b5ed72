#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/engine/result_tree.h"
#include "app/engine/results_view.h"
#include "obd/cls_n2_voltages.h"

namespace tl {

// One reading of the voltage analysis: the single as measured and its band.
struct VoltageReading {
    float volts = 0;
    N2Band band = N2Band::InBand;
};

// The four readings of one adapter, in the order the report lists them.
struct AdapterVoltages {
    VoltageReading pos, neg, diff, ref;
};

// What a run learnt about one adapter of the inventory.
struct AdapterResult {
    int index = 0;  // 1-based position in the inventory, the number the tree keys end in
    qint16 comPort = 0;
    QString vendorId, productId;  // four hex digits each
    QString serial, description;
    bool obdCapable = false;
    std::optional<QString> firmware;
    std::optional<AdapterVoltages> voltages;
    // Why an OBD adapter has no voltages (the failed step's caption); empty when it has them or
    // was never asked.
    QString noVoltagesReason;
    // The relay at the end of the run: "not_switched", "connected", "isolated" or "unknown".
    QString relay = QStringLiteral("not_switched");
    // What the supervisory check heard on its bus, and what the bus monitor heard, decoded as N2
    // (the results file's "n2" and "n2_monitor"); empty when nothing was heard.
    QJsonObject n2;
    QJsonObject n2Monitor;
};

// A run's results in a form that outlives its tree: filled at a few points of the run, with the
// tree's nodes mirrored as they are written.
struct RunResults {
    QDateTime started;
    bool virtualAdapters = false;
    QList<QPair<QString, QString>> project;  // record field name, value; in report order
    QStringList sections;                    // the sections the run went through, in order
    QString outcome;                         // "completed", "aborted" or "no_adapters"
    QList<AdapterResult> adapters;
    // The comparison with an earlier visit, as the results JSON holds it; empty when none ran.
    QJsonObject comparison;

    AdapterResult* Adapter(int index);
    const AdapterResult* Adapter(int index) const;
};

// The nodes that belong to adapter i: its node in every section that lists adapters, with
// everything below it, in tree order.
QList<ResultNode> AdapterNodes(const ResultTree& tree, int i);

// The results view the engine writes through: passes everything on to the front end's view and
// keeps a copy of the tree, so the results can be read back whatever the front end is.
class RecordingView : public ResultsView {
  public:
    explicit RecordingView(ResultsView& inner) : inner_(inner) {}

    const ResultTree& Tree() const { return tree_; }

    void AddResultNode(const QString& parentKey, const QString& key, const QString& text,
                       const QString& image) override;
    void SetNodeColour(const QString& key, quint32 colour) override;
    void ResetNodeColour(const QString& key) override;
    std::optional<quint32> NodeColour(const QString& key) const override;
    void ExpandNode(const QString& key) override;
    void RemoveResultNode(const QString& key) override;
    void ClearResults() override;
    void RefreshTree() override { inner_.RefreshTree(); }
    void ScrollToNode(const QString& key) override { inner_.ScrollToNode(key); }
    void AppendToRunLog(const QString& text, bool newLine, bool clear) override {
        inner_.AppendToRunLog(text, newLine, clear);
    }
    QString RunLog() const override { return inner_.RunLog(); }
    void AddTextToStatusBar(const QString& text, int panel) override {
        inner_.AddTextToStatusBar(text, panel);
    }
    void SetProgress(const QString& text) override { inner_.SetProgress(text); }
    void SetTestMenuEnabled(bool enabled) override { inner_.SetTestMenuEnabled(enabled); }
    void SetDriverTestEnabled(bool enabled) override { inner_.SetDriverTestEnabled(enabled); }
    void ShowResultsTab() override { inner_.ShowResultsTab(); }
    void SetBusy(bool busy) override { inner_.SetBusy(busy); }
    void ReportWritten() override { inner_.ReportWritten(); }

  private:
    ResultsView& inner_;
    ResultTree tree_;
};

}  // namespace tl
