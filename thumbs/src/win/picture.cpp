#include "picture.h"

#include "scan.h"

#include <wincodec.h>
#include <wrl/client.h>

#include <limits>
#include <utility>

namespace thumbs {
namespace {

using Microsoft::WRL::ComPtr;

// Owns a GDI bitmap until it is handed to the caller.
class OwnedBitmap {
  public:
    explicit OwnedBitmap(HBITMAP bitmap) : bitmap_(bitmap) {}
    OwnedBitmap(const OwnedBitmap&) = delete;
    OwnedBitmap& operator=(const OwnedBitmap&) = delete;
    ~OwnedBitmap() {
        // A bitmap this process just created and never selected into a device context can
        // always be deleted; should it fail there is nothing further to do on a failure path.
        if (bitmap_ != nullptr) static_cast<void>(DeleteObject(bitmap_));
    }
    [[nodiscard]] HBITMAP get() const { return bitmap_; }
    [[nodiscard]] HBITMAP release() { return std::exchange(bitmap_, nullptr); }

  private:
    HBITMAP bitmap_;
};

} // namespace

HRESULT draw_picture(std::span<const std::uint8_t> png, UINT cx, HBITMAP* bitmap) noexcept {
    // The signature is checked before any WIC object exists: it is the cheapest refusal, and
    // it keeps a decoder from ever guessing at bytes that are not a PNG.
    if (!has_png_signature(png) || png.size() > std::numeric_limits<DWORD>::max()) return E_FAIL;

    // Every WIC object below reads the caller's bytes without copying them; the caller frees
    // them only after this function has released all of these objects.
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&factory));
    if (FAILED(hr)) return hr;
    ComPtr<IWICStream> stream;
    hr = factory->CreateStream(&stream);
    if (FAILED(hr)) return hr;
    hr =
        stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()));
    if (FAILED(hr)) return hr;

    ComPtr<IWICBitmapDecoder> decoder;
    hr = factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                          &decoder);
    if (FAILED(hr)) return hr;
    ComPtr<IWICBitmapFrameDecode> frame;
    hr = decoder->GetFrame(0, &frame);
    if (FAILED(hr)) return hr;
    UINT width = 0, height = 0;
    hr = frame->GetSize(&width, &height);
    if (FAILED(hr)) return hr;
    if (width == 0 || height == 0 || width > max_side || height > max_side) return E_FAIL;

    const Size size = target_size(width, height, cx);
    ComPtr<IWICBitmapScaler> scaler;
    hr = factory->CreateBitmapScaler(&scaler);
    if (FAILED(hr)) return hr;
    hr = scaler->Initialize(frame.Get(), size.width, size.height, WICBitmapInterpolationModeFant);
    if (FAILED(hr)) return hr;
    ComPtr<IWICFormatConverter> converter;
    hr = factory->CreateFormatConverter(&converter);
    if (FAILED(hr)) return hr;
    hr = converter->Initialize(scaler.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                               nullptr, 0.0, WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) return hr;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(size.width);
    info.bmiHeader.biHeight = -static_cast<LONG>(size.height); // negative: rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    // Cleared first so that a failure which sets no error code can be told apart.
    SetLastError(ERROR_SUCCESS);
    OwnedBitmap dib(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
    if (dib.get() == nullptr) {
        const DWORD error = GetLastError();
        return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    if (pixels == nullptr) return E_FAIL;

    // Both sides are at most 1024, so the byte count fits a UINT with room to spare.
    const UINT stride = size.width * 4;
    hr = converter->CopyPixels(nullptr, stride, stride * size.height, static_cast<BYTE*>(pixels));
    if (FAILED(hr)) return hr;
    *bitmap = dib.release();
    return S_OK;
}

} // namespace thumbs
