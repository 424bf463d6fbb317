#include "db/firebird/client.h"

#include "db/error.h"
#include "platform/codepage.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace synchro::db::firebird {
namespace {

using GetMaster = Firebird::IMaster* (*)();

void* load_library() {
#ifdef _WIN32
    for (const char* name : {"fbclient.dll", "gds32.dll"})
        if (auto handle = LoadLibraryA(name))
            return reinterpret_cast<void*>(handle);
#else
    for (const char* name : {"libfbclient.so.2", "libfbclient.so"})
        if (auto* handle = dlopen(name, RTLD_NOW | RTLD_GLOBAL))
            return handle;
#endif
    return nullptr;
}

GetMaster find_entry(void* library) {
#ifdef _WIN32
    // Through the generic function pointer type: FARPROC's own signature is meaningless.
    return reinterpret_cast<GetMaster>(reinterpret_cast<void (*)()>(
        GetProcAddress(reinterpret_cast<HMODULE>(library), "fb_get_master_interface")));
#else
    return reinterpret_cast<GetMaster>(dlsym(library, "fb_get_master_interface"));
#endif
}

Client load_client() {
    void* library = load_library();
    if (!library)
        throw Error("Bibliothèque cliente Firebird introuvable (libfbclient)");
    auto get_master = find_entry(library);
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
