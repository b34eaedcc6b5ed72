#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The per-user settings and cache folders of this process and the programs it starts: a
    // test never writes into the home folder of whoever runs it.
    QTemporaryDir userFolders;
    qputenv("XDG_CONFIG_HOME", (userFolders.path() + "/config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (userFolders.path() + "/cache").toLocal8Bit());
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
