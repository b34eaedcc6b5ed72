#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace tl {

// The results tree as data: what the headless runner prints and what tests compare.
struct ResultNode {
    QString key;
    QString parentKey;
    QString caption;
    QString image;
    std::optional<quint32> colour;
    bool expanded = false;
};

class ResultTree {
  public:
    // Returns false when the key is taken or the parent is missing; nothing is added then.
    bool Add(const QString& parentKey, const QString& key, const QString& caption,
             const QString& image);
    ResultNode* Find(const QString& key);
    const ResultNode* Find(const QString& key) const;
    // Removes the node and everything below it.
    void Remove(const QString& key);
    void Clear() { nodes_.clear(); }
    bool IsEmpty() const { return nodes_.isEmpty(); }
    int Count() const { return static_cast<int>(nodes_.size()); }

    // Nodes in tree order (pre-order), each with its depth (0 for a root).
    QList<QPair<int, const ResultNode*>> PreOrder() const;
    // One line per node: "TREE\tdepth\tkey\tcaption\timage\tcolour\texpanded".
    QString Format() const;
    // The run needs a look: a warning or alert image, or a colour other than green.
    bool NeedsAttention() const;

  private:
    void Visit(const QString& parentKey, int depth,
               QList<QPair<int, const ResultNode*>>& out) const;
    QList<ResultNode> nodes_;  // in insertion order; children keep their order among siblings
};

}  // namespace tl
