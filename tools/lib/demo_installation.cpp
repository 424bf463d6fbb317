/*
 * Builds a disposable installation under a root directory: a stub Rivo.exe carrying the requested
 * version, one Firebird base per company made from a fixture script, an ini file that maps company
 * names to their bases, a registry-style file whose App Paths entry for Rivo.exe points at the
 * install directory, and, on request, a reference base in the package directory. Every database
 * step opens its own embedded connection through open_embedded and commits its own transaction, so
 * each base must be created before any statement runs on it.
 */
#include "lib/demo_installation.h"

#include "data/settings.h"
#include "db/command.h"
#include "db/connection.h"
#include "db/firebird/firebird_backend.h"
#include "db/transaction.h"
#include "lib/pe_writer.h"
#include "platform/path_text.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace synchro::devtools {

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode so that the script's bytes and line endings reach the
// database unchanged; a file that cannot be opened throws rather than yielding empty text.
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
    // The flush result is checked so that a write that fails is reported instead of leaving a
    // truncated or empty file behind.
    if (!out.flush())
        throw std::runtime_error("cannot write " + file.string());
}

// Every helper connects with these same settings, so changing the charset or SQL dialect here
// changes how all fixture scripts and updates are read.
void open_embedded(db::Connection& connection, const fs::path& base) {
    connection.settings.provider_name = "Interbase";
    connection.settings.database = platform::path_to_utf8(base);
    connection.settings.username = "SYSDBA";
    connection.settings.password = settings::firebird_password();
    connection.settings.specific_options = {"InterBase.Charset=WIN1252", "InterBase.SQLDialect=1"};
    connection.connect();
}

} // namespace

// Creates the database file with forced writes turned off, then runs the entire script text over a
// fresh embedded connection.
void create_base_from_script(const fs::path& base, const fs::path& script) {
    db::firebird::CreateOptions options;
    options.forced_writes = false;
    db::firebird::create_database(platform::path_to_utf8(base), options);
    db::Connection connection;
    open_embedded(connection, base);
    db::firebird::run_script(connection, read_text(script));
}

namespace {

// Doubles each single quote inside the text, so O'Neil becomes 'O''Neil' and can be pasted into
// SQL as one literal.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// Products with every column filled and codes of their own ("G" and seven digits), so that
// none meets a fixture product.
void add_generated_products(const fs::path& base, int count) {
    db::Connection connection;
    open_embedded(connection, base);
    db::Transaction transaction(connection);
    db::Statement insert(connection, transaction);
    // The insert names no columns, so it relies on PRODUIT having exactly these eighteen columns
    // in this order.
    insert.set_sql("INSERT INTO PRODUIT VALUES (:C1, :C2, :C3, :C4, :C5, :C6, :C7, :C8, :C9, :C10, "
                   ":C11, :C12, :C13, :C14, :C15, :C16, :C17, :C18)");
    insert.prepare();
    static const char* const Colours[] = {"R", "B", "RS"};
    static const char* const Kinds[] = {"AOP", "IGP", "VSIG", "SPI"};
    for (int i = 0; i < count; ++i) {
        char code[16];
        // For example, i = 42 gives the code G0000042.
        std::snprintf(code, sizeof code, "G%07d", i);
        // The value cycles every 997 rows and feeds C11, C14 and C15; for example, i = 1000 gives
        // "3", so these columns repeat across rows while C1 stays unique.
        const std::string n = std::to_string(i % 997);
        insert.param("C1").set_string(code);
        insert.param("C2").set_string(Colours[i % 3]);
        insert.param("C3").set_string(Kinds[i % 4]);
        insert.param("C4").set_string("SF" + std::to_string(i % 50));
        insert.param("C5").set_string("RG" + std::to_string(i % 30));
        // For example, i = 5 gives 22042105; the suffix always lies between 2100 and 2999.
        insert.param("C6").set_string("2204" + std::to_string(2100 + i % 900));
        insert.param("C7").set_string("CM" + std::to_string(i % 20));
        insert.param("C8").set_string("IP" + std::to_string(i % 20));
        insert.param("C9").set_string("VT");
        insert.param("C10").set_string(std::string("Produit généré ") + code);
        insert.param("C11").set_string("2204" + n);
        // Values step in eighths from 0 to 124.875; C16 likewise steps in sixteenths from 0 to
        // 24.9375.
        insert.param("C12").set_float((i % 1000) / 8.0);
        insert.param("C13").set_integer(0);
        insert.param("C14").set_string("EB" + n);
        insert.param("C15").set_string("2205" + n);
        insert.param("C16").set_float((i % 400) / 16.0);
        insert.param("C17").set_string("C" + std::to_string(i % 10));
        insert.param("C18").set_integer(i % 3);
        insert.execute();
    }
    // A single commit after the loop makes all generated rows land together.
    transaction.commit();
}

} // namespace

// Runs one statement in a transaction of its own and commits it.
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
    // Bases are numbered from 1, so the first company gets societe1.fdb.
    for (std::size_t i = 0; i < options.companies.size(); ++i) {
        const DemoCompany& company = options.companies[i];
        const fs::path base =
            demo.install_dir / "bases" / ("societe" + std::to_string(i + 1) + ".fdb");
        create_base_from_script(base, options.fixtures / "company.sql");
        // Sets the company's application level on row 1 of DEFSYS, which the fixture script is
        // expected to create.
        execute_on_base(base, "UPDATE DEFSYS SET DEFLEVELAPPLICATION = " +
                                  quoted(company.application_level) + " WHERE DEFIDDEFSYS = 1");
        demo.company_bases.push_back(base);
        society += company.name + "=" + platform::path_to_utf8(base) + "\r\n";
        kinds += company.name + "=INTERBASE\r\n";
    }
    // The two sections are separated by a blank line and use CRLF line endings throughout.
    write_text(demo.install_dir / "Marlet.ini", society + "\r\n" + kinds);

    write_text(demo.registry_file,
               "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App "
               "Paths\\Rivo.exe]\r\nPath=" +
                   platform::path_to_utf8(demo.install_dir) + "\r\n");

    if (options.with_reference_base) {
        const fs::path reference = demo.package_dir / "IBRivo.GDB";
        create_base_from_script(reference, options.fixtures / "reference.sql");
        // An empty reference_version leaves the version that the fixture script set.
        if (!options.reference_version.empty())
            execute_on_base(reference, "UPDATE Society SET SocTableVersion = " +
                                           quoted(options.reference_version));
        // Generated products are added only when a positive count is requested.
        if (options.generated_products > 0)
            add_generated_products(reference, options.generated_products);
    }
    return demo;
}

} // namespace synchro::devtools
