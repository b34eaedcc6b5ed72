/*
 * Finds adapters in a run's results, picks one adapter's nodes out of a result tree, and
 * implements RecordingView. RecordingView passes each call on to the inner view, and for the calls
 * that change the tree it first applies the same change to its own ResultTree. Its copy therefore
 * follows the same adds, colours, expansions and removals. Node colours are read back from the
 * inner view, not from the copy.
 */
#include "app/engine/run_results.h"

namespace tl {

// Matches by the stored index, not by position in the list. Returns the first match, or nullptr
// when there is none.
AdapterResult* RunResults::Adapter(int index) {
    for (auto& a : adapters)
        if (a.index == index) return &a;
    return nullptr;
}

const AdapterResult* RunResults::Adapter(int index) const {
    for (const auto& a : adapters)
        if (a.index == index) return &a;
    return nullptr;
}

QList<ResultNode> AdapterNodes(const ResultTree& tree, int i) {
    // Sections that give each adapter a node of its own: (parent, key prefix).
    static const QList<QPair<QString, QString>> kAdapterLists = {
        {QStringLiteral("OBD--"), QStringLiteral("OBD--")},
        {QStringLiteral("TEST10"), QStringLiteral("TEST1")},
        {QStringLiteral("TEST2"), QStringLiteral("TEST2")},
        {QStringLiteral("TESTOBD"), QStringLiteral("TESTOBD")},
        {QStringLiteral("TESTMON"), QStringLiteral("TESTMON")},
    };
    QList<ResultNode> out;
    QStringList owned;
    // The walk is in pre-order, so a parent is met before its children. A node belongs either
    // because it is an adapter node itself, for example key TEST13 under TEST10 for i = 3, or
    // because its parent already belongs.
    for (const auto& [depth, n] : tree.PreOrder()) {
        (void)depth;
        bool mine = owned.contains(n->parentKey);
        for (const auto& [parent, prefix] : kAdapterLists)
            mine = mine || (n->parentKey == parent && n->key == prefix + QString::number(i));
        if (!mine) continue;
        owned.append(n->key);
        out.append(*n);
    }
    return out;
}

void RecordingView::AddResultNode(const QString& parentKey, const QString& key, const QString& text,
                                  const QString& image) {
    // The copy may refuse a taken key or a missing parent, but the inner view is called either
    // way.
    tree_.Add(parentKey, key, text, image);
    inner_.AddResultNode(parentKey, key, text, image);
}

void RecordingView::SetNodeColour(const QString& key, quint32 colour) {
    // The copy is changed only when the node exists in it; the inner view is always told.
    if (auto* n = tree_.Find(key)) n->colour = colour;
    inner_.SetNodeColour(key, colour);
}

void RecordingView::ResetNodeColour(const QString& key) {
    if (auto* n = tree_.Find(key)) n->colour.reset();
    inner_.ResetNodeColour(key);
}

std::optional<quint32> RecordingView::NodeColour(const QString& key) const {
    return inner_.NodeColour(key);
}

void RecordingView::ExpandNode(const QString& key) {
    if (auto* n = tree_.Find(key)) n->expanded = true;
    inner_.ExpandNode(key);
}

void RecordingView::RemoveResultNode(const QString& key) {
    tree_.Remove(key);
    inner_.RemoveResultNode(key);
}

void RecordingView::ClearResults() {
    tree_.Clear();
    inner_.ClearResults();
}

}  // namespace tl
