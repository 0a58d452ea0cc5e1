#include "objects.h"

#include "picture.h"
#include "scan.h"
#include "server.h"

#include <objidl.h>
#include <propsys.h>
#include <thumbcache.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <iterator>

namespace thumbs {
namespace {

using Microsoft::WRL::ComPtr;

// One row of an object's interface table: the interface id and how to reach that interface.
template <class Object> struct Interface {
    const IID* iid;
    IUnknown* (*cast)(Object*);
};

// QueryInterface over a table, falling back to the aggregated free-threaded marshaler for
// IMarshal, which is what makes the objects callable from any apartment without a proxy.
template <class Object, std::size_t N>
HRESULT query(Object* object, const Interface<Object> (&table)[N], IUnknown* marshaler, REFIID iid,
              void** out) noexcept {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const auto* row = std::find_if(std::begin(table), std::end(table),
                                   [&](const Interface<Object>& r) { return *r.iid == iid; });
    if (row != std::end(table)) {
        IUnknown* found = row->cast(object);
        found->AddRef();
        *out = found;
        return S_OK;
    }
    if (iid == __uuidof(IMarshal) && marshaler != nullptr)
        return marshaler->QueryInterface(iid, out);
    return E_NOINTERFACE;
}

// The reference count shared by both classes. The count starts at 1 for the creator.
class Counted {
  public:
    ULONG add() noexcept { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG drop() noexcept { return references_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  private:
    std::atomic<ULONG> references_{1};
};

// Holds an SRW lock for the life of a scope.
class Guard {
  public:
    explicit Guard(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { ReleaseSRWLockExclusive(&lock_); }

  private:
    SRWLOCK& lock_;
};

// Reads the document through the stream the shell handed over.
class StreamSource final : public Source {
  public:
    explicit StreamSource(IStream* stream) : stream_(stream) {}

    ReadResult read(std::span<std::uint8_t> into) override {
        ULONG count = 0;
        const auto asked = static_cast<ULONG>(std::min<std::size_t>(into.size(), ULONG_MAX));
        // S_FALSE (fewer bytes than asked, at the end of the stream) is a success; the bytes
        // of a failed read are not trusted.
        const HRESULT hr = stream_->Read(into.data(), asked, &count);
        return {SUCCEEDED(hr), count};
    }

  private:
    IStream* stream_;
};

class Thumb final : public IInitializeWithStream, public IThumbnailProvider, public IAgileObject {
  public:
    Thumb() noexcept { ++server::live_objects; }
    Thumb(const Thumb&) = delete;
    Thumb& operator=(const Thumb&) = delete;

    // Completes construction; on failure the caller releases the object.
    [[nodiscard]] HRESULT init() noexcept {
        return CoCreateFreeThreadedMarshaler(static_cast<IInitializeWithStream*>(this),
                                             &marshaler_);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
        static constexpr Interface<Thumb> table[] = {
            {&__uuidof(IUnknown),
             [](Thumb* t) -> IUnknown* { return static_cast<IInitializeWithStream*>(t); }},
            {&__uuidof(IInitializeWithStream),
             [](Thumb* t) -> IUnknown* { return static_cast<IInitializeWithStream*>(t); }},
            {&__uuidof(IThumbnailProvider),
             [](Thumb* t) -> IUnknown* { return static_cast<IThumbnailProvider*>(t); }},
            {&__uuidof(IAgileObject),
             [](Thumb* t) -> IUnknown* { return static_cast<IAgileObject*>(t); }},
        };
        return query(this, table, marshaler_.Get(), iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return count_.add(); }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        const ULONG left = count_.drop();
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, DWORD /*mode*/) noexcept override {
        ComPtr<IStream> kept(stream);
        {
            Guard guard(lock_);
            stream_.Swap(kept);
        }
        // The earlier stream, if any, is released here, outside the guard.
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetThumbnail(UINT cx, HBITMAP* bitmap,
                                           WTS_ALPHATYPE* alpha) noexcept override {
        if (bitmap == nullptr || alpha == nullptr) return E_POINTER;
        ComPtr<IStream> stream;
        {
            Guard guard(lock_);
            stream = stream_;
        }
        if (!stream) return E_FAIL;
        if (FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr))) return E_FAIL;

        StreamSource source(stream.Get());
        const Outcome outcome = read_and_find(source);
        if (outcome.status != Status::found) return E_FAIL;
        HBITMAP drawn = nullptr;
        const HRESULT hr = draw_picture(outcome.png, cx, &drawn);
        if (FAILED(hr)) return hr;
        *bitmap = drawn;
        *alpha = WTSAT_ARGB;
        return S_OK;
    }

  private:
    ~Thumb() {
        // The counter drops last, so that the DLL is not reported unloadable while this
        // object still runs code in it.
        stream_.Reset();
        marshaler_.Reset();
        --server::live_objects;
    }

    Counted count_;
    ComPtr<IUnknown> marshaler_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    ComPtr<IStream> stream_;
};

class Factory final : public IClassFactory, public IAgileObject {
  public:
    Factory() noexcept = default;
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    [[nodiscard]] HRESULT init() noexcept {
        return CoCreateFreeThreadedMarshaler(static_cast<IClassFactory*>(this), &marshaler_);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
        static constexpr Interface<Factory> table[] = {
            {&__uuidof(IUnknown),
             [](Factory* f) -> IUnknown* { return static_cast<IClassFactory*>(f); }},
            {&__uuidof(IClassFactory),
             [](Factory* f) -> IUnknown* { return static_cast<IClassFactory*>(f); }},
            {&__uuidof(IAgileObject),
             [](Factory* f) -> IUnknown* { return static_cast<IAgileObject*>(f); }},
        };
        return query(this, table, marshaler_.Get(), iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return count_.add(); }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        const ULONG left = count_.drop();
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid,
                                             void** out) noexcept override {
        if (out != nullptr) *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* thumb = new Thumb();
        HRESULT hr = thumb->init();
        if (SUCCEEDED(hr)) hr = thumb->QueryInterface(iid, out);
        // Drops the creation reference: the object lives on only if the query handed it out.
        thumb->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
        if (lock) {
            ++server::server_locks;
        } else {
            --server::server_locks;
        }
        return S_OK;
    }

  private:
    ~Factory() = default;

    Counted count_;
    ComPtr<IUnknown> marshaler_;
};

} // namespace

HRESULT create_factory(REFIID iid, void** out) noexcept {
    auto* factory = new Factory();
    HRESULT hr = factory->init();
    if (SUCCEEDED(hr)) hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
}

} // namespace thumbs
