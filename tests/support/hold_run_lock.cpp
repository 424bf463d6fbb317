// Holds an installation's run lock, as a run does, until it is killed or its input ends:
// the other process that the front-end tests run against.

#include "app/run_lock.h"
#include "platform/path_text.h"
#include "platform/system.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments =
        synchro::platform::command_line_arguments(argc, argv);
    if (arguments.size() != 2) {
        std::cerr << "usage: hold-run-lock INSTALLATION_FOLDER\n";
        return 64;
    }
    const synchro::RunLock lock(synchro::platform::path_from_utf8(arguments[1]),
                                synchro::db::DateTime::now());
    if (!lock.held()) {
        std::cerr << lock.refusal() << '\n';
        return 2;
    }
    std::cout << "held" << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
