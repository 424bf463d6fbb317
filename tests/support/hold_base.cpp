// Holds a Firebird base open, as another program using it would, until it is killed or its
// input ends. Opened embedded, the base is then out of reach of any other process's engine.

#include "db/connection.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "support/firebird_base.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments =
        synchro::platform::command_line_arguments(argc, argv);
    if (arguments.size() != 2) {
        std::cerr << "usage: hold-base BASE\n";
        return 64;
    }
    synchro::db::Connection connection;
    try {
        synchro::test::connect_firebird(connection,
                                        synchro::platform::path_from_utf8(arguments[1]));
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 2;
    }
    std::cout << "held" << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
