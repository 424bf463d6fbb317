// The window tests need one QApplication that outlives every test and is destroyed before
// Qt's own globals, which a static one is not.

#include "support/private_firebird_lock.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Tests never draw on a real display; test discovery runs them without one.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    synchro::test::use_private_firebird_lock();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
