// The main of every test program but the window's, which needs a QApplication as well.

#include "platform/system.h"
#include "support/private_firebird_lock.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    synchro::test::use_private_firebird_lock();
    // As the front ends do at their start, before any base is opened: the Firebird client
    // takes the character type it first meets for every file name it is given.
    synchro::platform::use_utf8_character_type();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
