// The DLL's two exports. DllGetClassObject is defined under its own name with pointer
// parameters, because the system header declares it with references, which cannot be checked
// for null; the module definition file exports it under the name the shell looks for.
#include "objects.h"
#include "server.h"

extern "C" HRESULT STDAPICALLTYPE quenvale_get_class_object(const CLSID* clsid, const IID* iid,
                                                            void** out) noexcept {
    if (clsid == nullptr || iid == nullptr || out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(*clsid, thumbs::server::thumb_class)) return CLASS_E_CLASSNOTAVAILABLE;
    return thumbs::create_factory(*iid, out);
}

extern "C" HRESULT STDAPICALLTYPE quenvale_can_unload_now() noexcept {
    const bool busy =
        thumbs::server::server_locks.load() > 0 || thumbs::server::live_objects.load() > 0;
    return busy ? S_FALSE : S_OK;
}
