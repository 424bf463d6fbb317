#include "lib/demo_installation.h"

#include "data/settings.h"
#include "db/command.h"
#include "db/connection.h"
#include "db/firebird/firebird_backend.h"
#include "db/transaction.h"
#include "lib/pe_writer.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace synchro::devtools {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        throw std::runtime_error("cannot write " + file.string());
}

void open_embedded(db::Connection& connection, const fs::path& base) {
    connection.settings.provider_name = "Interbase";
    connection.settings.database = base.string();
    connection.settings.username = "SYSDBA";
    connection.settings.password = settings::firebird_password();
    connection.settings.specific_options = {"InterBase.Charset=WIN1252", "InterBase.SQLDialect=1"};
    connection.connect();
}

} // namespace

void create_base_from_script(const fs::path& base, const fs::path& script) {
    db::firebird::CreateOptions options;
    options.forced_writes = false;
    db::firebird::create_database(base.string(), options);
    db::Connection connection;
    open_embedded(connection, base);
    db::firebird::run_script(connection, read_text(script));
}

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

} // namespace

void execute_on_base(const fs::path& base, const std::string& sql) {
    db::Connection connection;
    open_embedded(connection, base);
    db::Transaction transaction(connection);
    db::Statement statement(connection, transaction);
    statement.set_sql(sql);
    statement.execute();
    transaction.commit();
}

DemoInstallation make_demo_installation(const fs::path& root, const DemoOptions& options) {
    DemoInstallation demo;
    demo.install_dir = fs::absolute(root / "Tramex");
    demo.package_dir = fs::absolute(root / "MiseAJour");
    demo.registry_file = fs::absolute(root / "registry.ini");
    fs::create_directories(demo.install_dir / "bases");
    fs::create_directories(demo.package_dir);

    write_pe_with_version(demo.install_dir / "Rivo.exe", options.installed_version);

    std::string society = "[society]\r\n";
    std::string kinds = "[password]\r\n";
    for (std::size_t i = 0; i < options.companies.size(); ++i) {
        const DemoCompany& company = options.companies[i];
        const fs::path base =
            demo.install_dir / "bases" / ("societe" + std::to_string(i + 1) + ".fdb");
        create_base_from_script(base, options.fixtures / "company.sql");
        execute_on_base(base, "UPDATE DEFSYS SET DEFLEVELAPPLICATION = " +
                                  quoted(company.application_level) + " WHERE DEFIDDEFSYS = 1");
        demo.company_bases.push_back(base);
        society += company.name + "=" + base.string() + "\r\n";
        kinds += company.name + "=INTERBASE\r\n";
    }
    write_text(demo.install_dir / "Marlet.ini", society + "\r\n" + kinds);

    write_text(demo.registry_file,
               "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App "
               "Paths\\Rivo.exe]\r\nPath=" +
                   demo.install_dir.string() + "\r\n");

    if (options.with_reference_base) {
        const fs::path reference = demo.package_dir / "IBRivo.GDB";
        create_base_from_script(reference, options.fixtures / "reference.sql");
        if (!options.reference_version.empty())
            execute_on_base(reference, "UPDATE Society SET SocTableVersion = " +
                                           quoted(options.reference_version));
    }
    return demo;
}

} // namespace synchro::devtools
