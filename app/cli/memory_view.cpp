/*
 * Implements ResultsView in memory. Tree calls go to a ResultTree, log text is appended to one
 * string, and status text is kept only for panel 1. Colour and expand calls on a key the tree
 * cannot find do nothing.
 */
#include "app/cli/memory_view.h"

namespace tl {

void MemoryResultsView::AddResultNode(const QString& parentKey, const QString& key,
                                      const QString& text, const QString& image) {
    tree_.Add(parentKey, key, text, image);
}

void MemoryResultsView::SetNodeColour(const QString& key, quint32 colour) {
    if (auto* n = tree_.Find(key)) n->colour = colour;
}

void MemoryResultsView::ResetNodeColour(const QString& key) {
    if (auto* n = tree_.Find(key)) n->colour.reset();
}

std::optional<quint32> MemoryResultsView::NodeColour(const QString& key) const {
    const auto* n = tree_.Find(key);
    return n ? n->colour : std::nullopt;
}

void MemoryResultsView::ExpandNode(const QString& key) {
    if (auto* n = tree_.Find(key)) n->expanded = true;
}

void MemoryResultsView::RemoveResultNode(const QString& key) {
    tree_.Remove(key);
}

// With clear, the old log is dropped before text is added, so the call starts a new log. Lines end
// in CR LF, which HandOver splits on to print LF.
void MemoryResultsView::AppendToRunLog(const QString& text, bool newLine, bool clear) {
    if (clear) log_.clear();
    log_ += text;
    if (newLine) log_ += QStringLiteral("\r\n");
}

// Texts for other panels are dropped; each panel-1 text is also appended to the history, repeats
// included.
void MemoryResultsView::AddTextToStatusBar(const QString& text, int panel) {
    if (panel != 1) return;
    status1_ = text;
    statusHistory_.append(text);
}

}  // namespace tl
