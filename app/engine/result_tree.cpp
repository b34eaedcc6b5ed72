/*
 * Holds the results tree as a flat list of nodes linked by parent key, where an empty parent key
 * marks a root. Lookups scan the list, and keys stay unique only because Add refuses a key that is
 * taken. Tree order is rebuilt on demand by a recursive walk from the roots. Format reads the
 * nodes from that walk, while the attention check reads the list directly.
 */
#include "app/engine/result_tree.h"

#include "core/text_format.h"

namespace tl {

bool ResultTree::Add(const QString& parentKey, const QString& key, const QString& caption,
                     const QString& image) {
    // The key is checked before the parent, and on either failure nothing is appended.
    if (Find(key)) return false;
    if (!parentKey.isEmpty() && !Find(parentKey)) return false;
    nodes_.append(ResultNode{key, parentKey, caption, image, std::nullopt, false});
    return true;
}

ResultNode* ResultTree::Find(const QString& key) {
    for (auto& n : nodes_)
        if (n.key == key) return &n;
    return nullptr;
}

const ResultNode* ResultTree::Find(const QString& key) const {
    for (const auto& n : nodes_)
        if (n.key == key) return &n;
    return nullptr;
}

void ResultTree::Remove(const QString& key) {
    // Collects descendants breadth first: doomed grows as children are found, and i runs over the
    // new entries as well, so grandchildren are reached. The non-empty guard stops an empty key
    // from sweeping up every root.
    QList<QString> doomed{key};
    for (int i = 0; i < doomed.size(); ++i)
        for (const auto& n : nodes_)
            if (n.parentKey == doomed[i] && !n.parentKey.isEmpty()) doomed.append(n.key);
    nodes_.removeIf([&](const ResultNode& n) { return doomed.contains(n.key); });
}

void ResultTree::Visit(const QString& parentKey, int depth,
                       QList<QPair<int, const ResultNode*>>& out) const {
    // Each node is followed at once by its own subtree, and siblings come out in insertion order.
    for (const auto& n : nodes_) {
        if (n.parentKey != parentKey) continue;
        out.append({depth, &n});
        Visit(n.key, depth + 1, out);
    }
}

QList<QPair<int, const ResultNode*>> ResultTree::PreOrder() const {
    QList<QPair<int, const ResultNode*>> out;
    Visit(QString(), 0, out);
    return out;
}

QString ResultTree::Format() const {
    QString text;
    for (const auto& [depth, n] : PreOrder()) {
        // The caption goes through OneLine, so each node takes one line. An empty image and an
        // unset colour are written as "-", and expanded as 1 or 0. For example, a root SETUP with
        // caption Check, image info and no colour gives "TREE\t0\tSETUP\tCheck\tinfo\t-\t0".
        text += QStringLiteral("TREE\t%1\t%2\t%3\t%4\t%5\t%6\n")
                    .arg(depth)
                    .arg(n->key, OneLine(n->caption),
                         n->image.isEmpty() ? QStringLiteral("-") : n->image,
                         n->colour ? QString::number(*n->colour) : QStringLiteral("-"),
                         n->expanded ? QStringLiteral("1") : QStringLiteral("0"));
    }
    return text;
}

bool ResultTree::NeedsAttention() const {
    for (const auto& n : nodes_) {
        if (n.image == QLatin1String("img_warning") || n.image == QLatin1String("img_alert"))
            return true;
        // Any set colour other than 32768 counts. A node with no colour set does not.
        if (n.colour && *n.colour != 32768) return true;
    }
    return false;
}

}  // namespace tl
