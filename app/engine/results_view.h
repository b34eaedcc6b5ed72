#pragma once

#include <QString>
#include <optional>

#include "core/colours.h"
#include "core/text_format.h"

namespace tl {

// Everything a diagnostic run tells the technician goes through this: the results tree, the
// run log, the status bar and the state of the test menus. The window, the headless runner and
// the tests each implement it.
class ResultsView {
  public:
    virtual ~ResultsView() = default;

    // Adds a node as the last child of parentKey (a root node when parentKey is empty).
    virtual void AddResultNode(const QString& parentKey, const QString& key, const QString& text,
                               const QString& image) = 0;
    virtual void SetNodeColour(const QString& key, quint32 colour) = 0;
    // Gives the node back the tree's default text colour.
    virtual void ResetNodeColour(const QString& key) = 0;
    // The node's text colour; nullopt while it still has the tree's default.
    virtual std::optional<quint32> NodeColour(const QString& key) const = 0;
    virtual void ExpandNode(const QString& key) = 0;
    virtual void RemoveResultNode(const QString& key) = 0;
    virtual void ClearResults() = 0;
    // Repaints the tree at once, so a change shows while a long step runs.
    virtual void RefreshTree() {}
    // Brings the node into sight (a view that shows only part of the tree).
    virtual void ScrollToNode(const QString& key) { (void)key; }

    // The run log writer: optionally empties the log, appends text, optionally appends CR LF.
    virtual void AppendToRunLog(const QString& text, bool newLine, bool clear) = 0;
    // The whole run log, lines ended by CR LF.
    virtual QString RunLog() const = 0;

    // Status bar panel text (1-based panel), shown at once.
    virtual void AddTextToStatusBar(const QString& text, int panel) = 0;
    // Progress of a long wait ("seconds left"); empty text clears it.
    virtual void SetProgress(const QString& text) { (void)text; }

    virtual void SetTestMenuEnabled(bool enabled) = 0;
    virtual void SetDriverTestEnabled(bool enabled) = 0;
    // Brings the "results" tab to the front (runs the tab-change rule first).
    virtual void ShowResultsTab() {}
    // The hourglass pointer around long operations.
    virtual void SetBusy(bool busy) { (void)busy; }
    // Called when a run has written its report (hides the data-changed notice).
    virtual void ReportWritten() {}
};

// Appends "label" + value as one line; an empty value writes nothing.
inline void AppendRunLogField(ResultsView& view, const QString& label, const QString& value) {
    if (value.isEmpty()) return;
    view.AppendToRunLog(label + value, true, false);
}

}  // namespace tl
