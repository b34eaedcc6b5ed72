// The About box's version line.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include "app/ui/about_info.h"

namespace tl {
namespace {

// The default locale is set to German to show that the date stays English. The saved locale is
// restored afterwards so later tests are not affected.
TEST(AboutVersionLine, EnglishWeekdayShortMonthDayYear) {
    // The machine's language must not leak into the line.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(AboutVersionLine("1.4.7", QDate(2022, 1, 3)),
              QStringLiteral("Version 1.4.7 - Monday Jan 3, 2022"));
    EXPECT_EQ(AboutDateText(QDate(2021, 12, 25)), QStringLiteral("Saturday Dec 25, 2021"));
    EXPECT_EQ(AboutDateText(QDate(2030, 5, 10)), QStringLiteral("Friday May 10, 2030"));
    QLocale::setDefault(saved);
}

TEST(AboutVersionLine, TakesTheFilesModificationDate) {
    QTemporaryDir dir;
    const QString path = dir.filePath("TernlinkDiagN2");
    QFile exe(path);
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    ASSERT_TRUE(exe.setFileTime(QDateTime(QDate(2022, 1, 3), QTime(12, 0)),
                                QFileDevice::FileModificationTime));
    exe.close();
    EXPECT_EQ(ExecutableVersionLine("1.4.7", path),
              QStringLiteral("Version 1.4.7 - Monday Jan 3, 2022"));
    // A missing path and a directory both give an empty string. frmAbout then shows "Version"
    // alone.
    EXPECT_EQ(ExecutableVersionLine("1.4.7", dir.filePath("missing")), QString());
    EXPECT_EQ(ExecutableVersionLine("1.4.7", dir.path()), QString()) << "a folder is no program";
}

}  // namespace
}  // namespace tl
