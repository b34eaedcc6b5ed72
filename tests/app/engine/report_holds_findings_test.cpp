// Every finding a run's tree shows is in its run log, so the saved, printed and PDF reports (all
// made from the log) tell what the tree and the exit status tell. Checked over every golden run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/text_format.h"

namespace tl {
namespace {

struct GoldenNode {
    QString key, caption, image, colour;
};

TEST(ReportHoldsFindings, EveryNodeNeedingAttentionIsInTheLogOfEveryGoldenRun) {
    const QDir dir(QStringLiteral(TL_SOURCE_DIR "/tests/golden"));
    const QStringList names = dir.entryList({QStringLiteral("*.txt")}, QDir::Files);
    ASSERT_GT(names.size(), 20);
    int checked = 0;
    for (const QString& name : names) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        QStringList log;
        QList<GoldenNode> nodes;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
            if (!line.startsWith(QLatin1String("TREE\t"))) {
                log << line;
                continue;
            }
            const QStringList c = line.split(QLatin1Char('\t'));
            if (c.size() == 7) nodes.append({c[2], c[3], c[4], c[5]});
        }
        if (nodes.isEmpty()) continue;  // a run with no tree printed
        const QString text = log.join(QLatin1Char('\n'));
        for (const GoldenNode& n : nodes) {
            const bool attention =
                n.image == QLatin1String("img_warning") || n.image == QLatin1String("img_alert") ||
                (n.colour != QLatin1String("-") && n.colour != QLatin1String("32768"));
            // The log's own line for this one is "...This Program can only be used with
            // Ternlink Interfaces", followed by the reasons beneath the node.
            if (!attention || n.key == QLatin1String("OBD--")) continue;
            ++checked;
            EXPECT_TRUE(text.contains(n.caption.trimmed()))
                << name.toStdString() << ": " << n.key.toStdString() << " \""
                << n.caption.toStdString() << "\" is in the tree but not in the log";
        }
    }
    EXPECT_GT(checked, 50);
}

}  // namespace
}  // namespace tl
