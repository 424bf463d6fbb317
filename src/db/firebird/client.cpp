#include "db/firebird/client.h"

#include "db/error.h"
#include "platform/codepage.h"
#include "platform/system.h"

namespace synchro::db::firebird {
namespace {

using GetMaster = Firebird::IMaster* (*)();

Client load_client() {
    void* library =
        platform::load_library({"fbclient.dll", "gds32.dll", "libfbclient.so.2", "libfbclient.so"});
    if (!library)
        throw Error("Bibliothèque cliente Firebird introuvable (libfbclient)");
    auto get_master =
        reinterpret_cast<GetMaster>(platform::library_symbol(library, "fb_get_master_interface"));
    if (!get_master)
        throw Error("La bibliothèque cliente Firebird n'offre pas fb_get_master_interface");
    Client client;
    client.master = get_master();
    client.util = client.master->getUtilInterface();
    client.provider = client.master->getDispatcher();
    return client;
}

} // namespace

Client& Client::instance() {
    // A failed load throws here and is tried again on the next use.
    static Client client = load_client();
    return client;
}

void Status::checkException(Status* status) {
    if (!status->dirty || !(status->getState() & Firebird::IStatus::STATE_ERRORS))
        return;
    char buffer[4096];
    unsigned length =
        Client::instance().util->formatStatus(buffer, sizeof buffer - 1, status->status);
    std::string text(buffer, length < sizeof buffer ? length : sizeof buffer - 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    const intptr_t* errors = status->status->getErrors();
    long code = errors[0] == isc_arg_gds ? static_cast<long>(errors[1]) : 0;
    throw Error(platform::decode_text_file(text), {}, code);
}

} // namespace synchro::db::firebird
