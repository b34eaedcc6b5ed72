// The program installed without its numbers library: the voltage failure carries the reason, in
// the tree and in the report, where a technician sees it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/child_run.h"

namespace tl {
namespace {

TEST(NumbersLibrary, AMissingLibraryIsNamedBeneathTheVoltageFailure) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The program alone in a folder of its own: libnumbridge.so is not beside it.
    const QString program = dir.filePath("TernlinkDiagN2");
    ASSERT_TRUE(QFile::copy(TL_BIN_DIR "/TernlinkDiagN2", program));
    qputenv("TERNLINK_LISTEN_MS", "100");
    const QString report = dir.filePath("report.txt");
    const test::ChildOutcome got = test::RunChild(
        program,
        {"--run", "obd", "--demo", "--tree", "--report", report, "--data-dir", dir.path()});
    qunsetenv("TERNLINK_LISTEN_MS");
    ASSERT_TRUE(got.finished);
    EXPECT_EQ(got.exitCode, 1);
    const QString out = QString::fromUtf8(got.out);
    const QString lib = dir.filePath("libnumbridge.so");
    // The node beneath the failure, in the tree: a short line, and beneath it where the library
    // was sought and why it did not load.
    EXPECT_TRUE(out.contains("TREE\t3\tOBDVOLT1\tFail - Retrieving N2 Bus Voltages\timg_alert\t"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("TREE\t4\tOBDVOLTLIB1\tCannot load the numbridge library\t"))
        << out.toStdString();
    const qsizetype node = out.indexOf("TREE\t5\tOBDVOLTLIB1D1\t");
    ASSERT_GE(node, 0) << out.toStdString();
    const QString line = out.mid(node, out.indexOf('\n', node) - node);
    EXPECT_TRUE(line.contains(lib)) << line.toStdString();
    EXPECT_TRUE(line.contains("No such file")) << "the loader's reason: " << line.toStdString();
    // No line of the tree carries the whole explanation at once.
    for (const QString& l : out.split('\n')) EXPECT_LT(l.size(), 400) << l.toStdString();
    // And in the saved report.
    QFile saved(report);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    EXPECT_TRUE(
        text.contains("...  Fail - Retrieving N2 Bus Voltages\r\n"
                      "...  Cannot load the numbridge library\r\n"
                      "...  ->"))
        << text.toStdString();
    EXPECT_TRUE(text.contains(lib)) << text.toStdString();
}

}  // namespace
}  // namespace tl
