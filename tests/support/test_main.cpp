// The main of every test program but the window's, which needs a QApplication as well.

#include "support/private_firebird_lock.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    synchro::test::use_private_firebird_lock();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
