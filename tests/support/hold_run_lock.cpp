// Holds an installation's run lock, as a run does, until it is killed or its input ends:
// the other process that the front-end tests run against.

#include "app/run_lock.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: hold-run-lock INSTALLATION_FOLDER\n";
        return 64;
    }
    const synchro::RunLock lock(argv[1], synchro::db::DateTime::now());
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
