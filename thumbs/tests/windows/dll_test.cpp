// The thumbnail DLL as the shell meets it: loaded by file name, reached only through its two
// exports, handed real streams, and drawing through the real imaging component.
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <objidl.h>
#include <propsys.h>
#include <shlwapi.h>
#include <thumbcache.h>
#include <wrl/client.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Microsoft::WRL::ComPtr;
using thumbs::testing::document_with;
using thumbs::testing::gray_png;
using thumbs::testing::pattern;
using thumbs::testing::Picture;
using thumbs::testing::png_of;

// The tests ask the DLL for this class by value, so these bytes must equal the CLSID the DLL
// answers to. If they differ, factory() fails its check, and with it every test that needs an
// object.
constexpr CLSID thumb_class = {
    0x5C3E1F0A, 0x7B2D, 0x4D61, {0x9A, 0x8E, 0x3F, 0x6B, 0x2C, 0x9D, 0x0E, 0x41}};

// The export as the shell calls it: through pointers, which may be null.
using GetClassObject = HRESULT(STDAPICALLTYPE*)(const CLSID*, const IID*, void**);
using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();

// Both pointers stay null until main fills them from the loaded DLL. main stops before running
// tests if either lookup fails, so the tests and the fixture call through them without checking.
GetClassObject get_class_object = nullptr;
CanUnloadNow can_unload_now = nullptr;

ComPtr<IClassFactory> factory() {
    ComPtr<IClassFactory> result;
    // The raw export takes a void**, so the empty ComPtr lends its inner pointer and then owns the
    // reference that comes back. The checks here and in the helpers below are EXPECT, because
    // gtest's ASSERT macros cannot be used in functions that return a value.
    const HRESULT hr = get_class_object(&thumb_class, &__uuidof(IClassFactory),
                                        reinterpret_cast<void**>(result.GetAddressOf()));
    EXPECT_EQ(hr, S_OK);
    return result;
}

ComPtr<IInitializeWithStream> new_thumb() {
    ComPtr<IInitializeWithStream> thumb;
    // The class factory is a temporary, released at the end of this statement, so the returned
    // object must live on without it.
    const HRESULT hr = factory()->CreateInstance(nullptr, IID_PPV_ARGS(&thumb));
    EXPECT_EQ(hr, S_OK);
    return thumb;
}

// A stream over a document that hands out at most `piece` bytes per read, counts what it hands
// out and its references, and can be told to fail or to lie.
class TestStream final : public IStream {
  public:
    enum class Fault { none, seek_fails, read_fails, overclaims };

    // With the default piece of ULONG_MAX, a read is limited only by what was asked for and what
    // is left of the document.
    explicit TestStream(std::string data, ULONG piece = ULONG_MAX, Fault fault = Fault::none)
        : data_(std::move(data)), piece_(piece), fault_(fault) {}
    virtual ~TestStream() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // Only the stream's own interface chain is answered. All three IIDs get the same pointer,
        // and the reference added for it shows up in the count the tests compare.
        if (iid != __uuidof(IUnknown) && iid != __uuidof(ISequentialStream) &&
            iid != __uuidof(IStream))
            return E_NOINTERFACE;
        *out = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // The test owns the object on the stack: the count is only observed, never acted on.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    HRESULT STDMETHODCALLTYPE Read(void* into, ULONG asked, ULONG* read) override {
        // This fails before the buffer or the byte count is touched, so a caller gets nothing but
        // the error code.
        if (fault_ == Fault::read_fails) return STG_E_READFAULT;
        // The smallest of the request, the piece limit and the remaining bytes wins. A 10-byte
        // document with a piece of 4, asked for 8 each time, gives 4, 4, 2 and then 0. The
        // subtraction cannot wrap because offset_ never passes the end of data_.
        const ULONG count =
            static_cast<ULONG>(std::min<std::size_t>({asked, piece_, data_.size() - offset_}));
        std::memcpy(into, data_.data() + offset_, count);
        offset_ += count;
        handed_out += count;
        // Overclaiming affects only the reported number: the copy above stays within the request,
        // but the caller is told it got one byte more than it asked for.
        if (read != nullptr) *read = fault_ == Fault::overclaims ? asked + 1 : count;
        // A short read is reported as S_FALSE even in the middle of the document, so with small
        // pieces that code does not mean the end has been reached. At the end the count is 0.
        return count < asked ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                   ULARGE_INTEGER* position) override {
        if (fault_ == Fault::seek_fails) return STG_E_INVALIDFUNCTION;
        // An origin other than the start or the current position is measured from the end of the
        // document.
        const LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                              : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(offset_)
                                                          : static_cast<LONGLONG>(data_.size());
        const LONGLONG target = base + move.QuadPart;
        if (target < 0) return STG_E_INVALIDFUNCTION;
        // A target past the end is pulled back to it, so seeking to 25 in a 10-byte document lands
        // on, and reports, 10. This keeps offset_ within data_, which the subtraction in Read
        // relies on.
        offset_ = std::min<std::size_t>(static_cast<std::size_t>(target), data_.size());
        if (position != nullptr) position->QuadPart = offset_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                     ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    // Starts at 0, not at 1 as for a heap object handed to its creator: the test's ownership is
    // not a reference. The number is therefore exactly what the code under test still holds.
    ULONG references = 0;
    // A running total over all reads. Seeking back does not lower it, so bytes read twice count
    // twice.
    std::size_t handed_out = 0;

  private:
    std::string data_;
    std::size_t offset_ = 0;
    std::size_t piece_;
    Fault fault_;
};

ComPtr<IStream> memory_stream(const std::string& data) {
    ComPtr<IStream> stream;
    // SHCreateMemStream returns a reference the caller owns. Attach takes it over without adding
    // another, which would leak the stream.
    stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(data.data()),
                                    static_cast<UINT>(data.size())));
    EXPECT_TRUE(stream);
    return stream;
}

// What GetThumbnail gave: its result, and the bitmap's shape and pixels when it gave one.
struct Drawn {
    HRESULT hr = E_UNEXPECTED;
    LONG width = 0;
    LONG height = 0;
    WORD bits_per_pixel = 0;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    std::vector<std::uint8_t> bgra;
};

// A value the handler never writes, to show that a failure leaves the output alone.
const HBITMAP untouched = reinterpret_cast<HBITMAP>(static_cast<std::uintptr_t>(0x5EED));

Drawn draw(IInitializeWithStream* thumb, UINT cx) {
    ComPtr<IThumbnailProvider> provider;
    EXPECT_EQ(thumb->QueryInterface(IID_PPV_ARGS(&provider)), S_OK);
    Drawn drawn;
    HBITMAP bitmap = untouched;
    drawn.hr = provider->GetThumbnail(cx, &bitmap, &drawn.alpha);
    if (FAILED(drawn.hr)) {
        EXPECT_EQ(bitmap, untouched) << "a failure must not set the bitmap";
        return drawn;
    }
    // GetObject fills a whole DIBSECTION only for a bitmap made as a DIB section. For a
    // device-dependent bitmap it returns the smaller size of BITMAP, so the size check also proves
    // the kind of bitmap.
    DIBSECTION section{};
    EXPECT_EQ(GetObjectW(bitmap, sizeof section, &section), static_cast<int>(sizeof section));
    drawn.width = section.dsBmih.biWidth;
    // The header GetObject reports does not keep the sign the bitmap was created with, so the
    // row order is checked on the pixels instead.
    drawn.height = std::abs(section.dsBmih.biHeight);
    drawn.bits_per_pixel = section.dsBmih.biBitCount;
    // The pixels are read back through GDI as a top-down picture, so that a bitmap stored
    // bottom-up shows up here as upside down.
    BITMAPINFO request{};
    request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    request.bmiHeader.biWidth = drawn.width;
    // A negative height asks GDI for rows from the top down, which makes the first bytes of bgra
    // the top-left pixel.
    request.bmiHeader.biHeight = -drawn.height;
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    // At 32 bits per pixel rows need no padding, so the size is exactly four bytes per pixel: 100
    // by 50 gives 20000.
    drawn.bgra.resize(std::size_t{4} * drawn.width * drawn.height);
    HDC context = CreateCompatibleDC(nullptr);
    EXPECT_NE(context, nullptr);
    // GetDIBits returns the number of rows copied, so anything but the full height is a failure.
    // The bitmap must not be selected into a device context during the call, and it never is here.
    EXPECT_EQ(GetDIBits(context, bitmap, 0, static_cast<UINT>(drawn.height), drawn.bgra.data(),
                        &request, DIB_RGB_COLORS),
              drawn.height);
    EXPECT_NE(DeleteDC(context), 0);
    // On success the bitmap belongs to the caller. It is deleted here once its pixels are copied,
    // so Drawn carries no handle that needs freeing.
    EXPECT_NE(DeleteObject(bitmap), 0);
    return drawn;
}

// Uses a fresh handler for each call and releases it on return, so a stream on the test's stack
// outlives the handler that read it.
Drawn draw(IStream* stream, UINT cx) {
    const auto thumb = new_thumb();
    EXPECT_EQ(thumb->Initialize(stream, STGM_READ), S_OK);
    return draw(thumb.Get(), cx);
}

Drawn draw(const std::string& document, UINT cx) {
    // The temporary stream lives until the end of the full expression, which covers the whole
    // nested call.
    return draw(memory_stream(document).Get(), cx);
}

// Brackets each test with the DLL's own count of what is alive. ComPtrs local to a test body are
// released before TearDown runs, so S_OK there means nothing was left behind. The ASSERT in SetUp
// skips the test body, so one leak is not blamed on the next test's code.
class Dll : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(can_unload_now(), S_OK) << "an earlier test leaked"; }
    void TearDown() override { EXPECT_EQ(can_unload_now(), S_OK) << "this test leaked"; }
};

TEST_F(Dll, class_object_refuses_null_pointers_and_other_classes) {
    // A non-null marker, never dereferenced. Were it null from the start, the later checks could
    // not tell an output that was cleared from one that was ignored.
    void* out = reinterpret_cast<void*>(1);
    const IID& unknown = __uuidof(IUnknown);
    EXPECT_EQ(get_class_object(nullptr, &unknown, &out), E_POINTER);
    EXPECT_EQ(get_class_object(&thumb_class, nullptr, &out), E_POINTER);
    EXPECT_EQ(get_class_object(&thumb_class, &unknown, nullptr), E_POINTER);

    // Differs from thumb_class only in its last byte, 0x42 against 0x41, so a comparison that
    // stopped short of the full CLSID would be caught.
    const CLSID other = {
        0x5C3E1F0A, 0x7B2D, 0x4D61, {0x9A, 0x8E, 0x3F, 0x6B, 0x2C, 0x9D, 0x0E, 0x42}};
    EXPECT_EQ(get_class_object(&other, &unknown, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);

    out = reinterpret_cast<void*>(1);
    // The class is right but the interface belongs to the thumbnail objects, not to their class
    // object. The refusal must still clear the output.
    EXPECT_EQ(get_class_object(&thumb_class, &__uuidof(IThumbnailProvider), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

// Every interface an object answers must lead back to one IUnknown, and others give nothing.
template <class Start> void expect_interfaces(Start* object, const std::vector<IID>& answered) {
    ComPtr<IUnknown> identity;
    // COM identity rests on IUnknown: asking one object for it must give the same pointer every
    // time, whichever interface the question goes through. A failed ASSERT leaves this helper
    // only; the calling test goes on.
    ASSERT_EQ(object->QueryInterface(IID_PPV_ARGS(&identity)), S_OK);
    for (const IID& iid : answered) {
        ComPtr<IUnknown> found;
        // The pointer is for the interface asked for, though it is held as IUnknown. That works
        // because every COM interface begins with the methods of IUnknown, so the next query
        // really goes through the interface under test.
        ASSERT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(found.GetAddressOf())),
                  S_OK);
        ComPtr<IUnknown> back;
        ASSERT_EQ(found->QueryInterface(IID_PPV_ARGS(&back)), S_OK);
        EXPECT_EQ(back.Get(), identity.Get());
    }
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(__uuidof(IPersistStream), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(object->QueryInterface(__uuidof(IUnknown), nullptr), E_POINTER);
}

TEST_F(Dll, objects_answer_their_interfaces_and_are_agile) {
    const auto classes = factory();
    expect_interfaces(classes.Get(),
                      {__uuidof(IClassFactory), __uuidof(IAgileObject), __uuidof(IMarshal)});
    const auto thumb = new_thumb();
    expect_interfaces(thumb.Get(), {__uuidof(IInitializeWithStream), __uuidof(IThumbnailProvider),
                                    __uuidof(IAgileObject), __uuidof(IMarshal)});
}

TEST_F(Dll, create_instance_refuses_aggregation_and_unknown_interfaces) {
    const auto classes = factory();
    void* out = reinterpret_cast<void*>(1);
    // Any non-null outer object will do, so the factory itself serves. Asking for IUnknown, the
    // one interface allowed when aggregating, leaves the outer object as the only reason to
    // refuse.
    EXPECT_EQ(classes->CreateInstance(classes.Get(), __uuidof(IUnknown), &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    // The reverse of the class object test: IClassFactory belongs to the factory, so a thumbnail
    // object must not answer it.
    EXPECT_EQ(classes->CreateInstance(nullptr, __uuidof(IClassFactory), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(classes->CreateInstance(nullptr, __uuidof(IUnknown), nullptr), E_POINTER);
    // The objects created for the failed queries are gone again (checked by TearDown).
}

TEST_F(Dll, cannot_unload_while_an_object_lives_or_a_lock_is_held) {
    const auto classes = factory();
    EXPECT_EQ(can_unload_now(), S_OK) << "class objects are not counted";
    {
        const auto thumb = new_thumb();
        EXPECT_EQ(can_unload_now(), S_FALSE);
    }
    EXPECT_EQ(can_unload_now(), S_OK);
    // The locks held go 1, 2, 1, 0 over these calls. The S_FALSE at 1 shows that locks are counted
    // rather than kept as a flag, and TearDown checks that the last unlock brings back S_OK.
    EXPECT_EQ(classes->LockServer(TRUE), S_OK);
    EXPECT_EQ(can_unload_now(), S_FALSE);
    EXPECT_EQ(classes->LockServer(TRUE), S_OK);
    EXPECT_EQ(classes->LockServer(FALSE), S_OK);
    EXPECT_EQ(can_unload_now(), S_FALSE) << "one lock is still unbalanced";
    EXPECT_EQ(classes->LockServer(FALSE), S_OK);
}

TEST_F(Dll, get_thumbnail_needs_outputs_and_a_stream) {
    const auto thumb = new_thumb();
    ComPtr<IThumbnailProvider> provider;
    ASSERT_EQ(thumb.As(&provider), S_OK);
    HBITMAP bitmap = untouched;
    WTS_ALPHATYPE alpha{};
    // No stream has been set yet, so E_POINTER rather than E_FAIL shows that the outputs are
    // checked before the stream.
    EXPECT_EQ(provider->GetThumbnail(64, nullptr, &alpha), E_POINTER);
    EXPECT_EQ(provider->GetThumbnail(64, &bitmap, nullptr), E_POINTER);
    EXPECT_EQ(provider->GetThumbnail(64, &bitmap, &alpha), E_FAIL) << "before Initialize";
    // A null stream is accepted here, and the failure only appears when a thumbnail is asked for.
    EXPECT_EQ(thumb->Initialize(nullptr, STGM_READ), S_OK);
    EXPECT_EQ(provider->GetThumbnail(64, &bitmap, &alpha), E_FAIL) << "with a null stream";
    EXPECT_EQ(bitmap, untouched);
}

// The premultiplied BGRA value the picture's pixel must have in the bitmap.
std::array<int, 4> premultiplied(const Picture& picture, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = picture.at(x, y);
    // Adding 127 before dividing rounds to the nearest step. For a colour of 200 at alpha 128,
    // 25600 + 127 over 255 gives 100. Alpha 255 leaves the colour unchanged and alpha 0 gives 0.
    const auto times_alpha = [a = p[3]](int c) { return (c * a + 127) / 255; };
    // The picture stores red first and the bitmap blue first, so the colours are taken in reverse.
    // Alpha itself is not multiplied.
    return {times_alpha(p[2]), times_alpha(p[1]), times_alpha(p[0]), p[3]};
}

TEST_F(Dll, draws_the_picture_top_down_with_its_pixels) {
    const Picture picture = pattern(100, 50);
    // The requested 256 is larger than both sides, so the picture keeps its size and each pixel
    // can be compared with its source.
    const Drawn drawn = draw(document_with(png_of(picture)), 256);
    ASSERT_EQ(drawn.hr, S_OK);
    EXPECT_EQ(drawn.alpha, WTSAT_ARGB);
    EXPECT_EQ(drawn.width, 100);
    EXPECT_EQ(drawn.height, 50);
    EXPECT_EQ(drawn.bits_per_pixel, 32);
    ASSERT_EQ(drawn.bgra.size(), 100u * 50 * 4);
    // The first row in memory is the picture's top row (opaque red), the last its bottom row.
    EXPECT_EQ((std::array<int, 4>{drawn.bgra[0], drawn.bgra[1], drawn.bgra[2], drawn.bgra[3]}),
              (std::array<int, 4>{0, 0, 255, 255}))
        << "rows must run from the top";
    // Premultiplying may round either way by one step.
    for (std::uint32_t y = 0; y < 50; ++y) {
        for (std::uint32_t x = 0; x < 100; ++x) {
            const auto want = premultiplied(picture, x, y);
            // Four bytes per pixel and 100 pixels per row: pixel 3,2 starts at byte (2 * 100 + 3)
            // * 4 = 812.
            const std::uint8_t* got = drawn.bgra.data() + (std::size_t{y} * 100 + x) * 4;
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR(got[k], want[k], 1) << "pixel " << x << "," << y << " byte " << k;
        }
    }
}

TEST_F(Dll, the_same_bitmap_however_the_stream_hands_out_the_document) {
    // Pieces that cut the member at many different places, including reads smaller than the
    // key; and the same object asked twice, which must start from the beginning again.
    const std::string document = document_with(png_of(pattern(40, 30)));
    const auto thumb = new_thumb();
    // The temporary ComPtr is gone after this statement, so both draws below depend on the
    // reference the handler took in Initialize.
    ASSERT_EQ(thumb->Initialize(memory_stream(document).Get(), STGM_READ), S_OK);
    const Drawn reference = draw(thumb.Get(), 32);
    ASSERT_EQ(reference.hr, S_OK);
    // 40 is wider than 32, so this makes sure that the bitmap compared below went through scaling.
    ASSERT_EQ(reference.width, 32);
    const Drawn again = draw(thumb.Get(), 32);
    ASSERT_EQ(again.hr, S_OK);
    EXPECT_EQ(again.bgra, reference.bgra);
    for (ULONG piece : {1u, 3u, 7u, 64u, 1000u, 4099u}) {
        TestStream stream(document, piece);
        const Drawn drawn = draw(&stream, 32);
        ASSERT_EQ(drawn.hr, S_OK) << piece;
        EXPECT_EQ(drawn.bgra, reference.bgra) << piece;
    }
}

struct SizeCase {
    std::uint32_t width, height;
    UINT cx;
    LONG want_width, want_height;
};

TEST_F(Dll, scales_by_the_size_rule) {
    // The requested size acts as a box whose side is held between 16 and 1024, and a picture is
    // never enlarged. Thus 4000x1000 at 256 gives 256x64, 100x50 at 256 stays as it is, 100x50 at
    // 8 is fitted to 16 and gives 16x8, and 2000x2000 at 2000 stops at 1024. For 1x3000 at 16 the
    // width would come out far below one pixel and is kept at 1.
    const std::vector<SizeCase> cases = {
        {4000, 1000, 256, 256, 64},     {100, 50, 256, 100, 50}, {100, 50, 8, 16, 8},
        {2000, 2000, 2000, 1024, 1024}, {1, 3000, 16, 1, 16},
    };
    for (const auto& c : cases) {
        const Drawn drawn = draw(document_with(gray_png(c.width, c.height, 200)), c.cx);
        ASSERT_EQ(drawn.hr, S_OK) << c.width << "x" << c.height;
        EXPECT_EQ(drawn.width, c.want_width) << c.width << "x" << c.height << " @" << c.cx;
        EXPECT_EQ(drawn.height, c.want_height) << c.width << "x" << c.height;
        // A uniform picture stays uniform through any scaling.
        ASSERT_FALSE(drawn.bgra.empty());
        // The picture is opaque, so premultiplying leaves 200 as it was. The tolerance of one step
        // allows for rounding while scaling.
        EXPECT_NEAR(drawn.bgra[0], 200, 1);
        EXPECT_EQ(drawn.bgra[3], 255);
    }
}

TEST_F(Dll, documents_without_a_usable_picture_fail) {
    const std::string not_png = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
    // A PNG's signature and header chunk take 8 + 25 = 33 bytes, so 60 bytes keep the size
    // readable and cut the file somewhere after it.
    const std::string truncated_png = png_of(pattern(20, 20)).substr(0, 60);
    // The two oversized pictures are only 10 pixels on their other side, 90000 pixels in all, so
    // it is the length of one side that gets them refused, not the area.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"too wide", document_with(gray_png(9000, 10, 1))},
        {"too tall", document_with(gray_png(10, 9000, 1))},
        {"wrong signature", document_with(not_png)},
        {"no picture bytes", document_with("")},
        {"nested only", R"({"m":{"thumb":"data:image/png;base64,iVBORw0KGgo="}})"},
        {"null", R"({"thumb":null})"},
        {"not json", "thumbnail"},
    };
    for (const auto& [name, document] : cases)
        EXPECT_EQ(draw(document, 64).hr, E_FAIL) << name;
    // A PNG cut short is refused by the decoder, with its own error code.
    EXPECT_TRUE(FAILED(draw(document_with(truncated_png), 64).hr));
}

TEST_F(Dll, gives_up_on_a_huge_member_before_the_picture) {
    const std::string document =
        document_with(png_of(pattern(8, 8)), R"("mesh":")" + std::string(20 << 20, 'A') + "\",");
    // No piece limit is set, so handed_out reflects how much the handler itself chose to read.
    TestStream stream(document);
    EXPECT_EQ(draw(&stream, 64).hr, E_FAIL);
    // The member alone is 20 MiB, so a total of at most 17 MiB proves that reading stopped inside
    // it and never got to the picture.
    EXPECT_LE(stream.handed_out, std::size_t{17} << 20);
}

TEST_F(Dll, broken_streams_fail) {
    const std::string document = document_with(png_of(pattern(8, 8)));
    for (auto fault : {TestStream::Fault::seek_fails, TestStream::Fault::read_fails,
                       TestStream::Fault::overclaims}) {
        // The document is a good one and reads are not cut into pieces, so the fault is the only
        // cause of failure. The handler must answer E_FAIL, not pass on the stream's own error
        // code.
        TestStream stream(document, ULONG_MAX, fault);
        EXPECT_EQ(draw(&stream, 64).hr, E_FAIL) << static_cast<int>(fault);
    }
}

TEST_F(Dll, keeps_one_stream_and_lets_go_of_replaced_ones) {
    // Holds no picture, so the successful draw later can only have come from the second stream.
    // Both streams are declared outside the inner block so that their counts can be read after the
    // handler is gone.
    TestStream first(R"({"a":1})");
    TestStream second(document_with(png_of(pattern(8, 8))));
    {
        const auto thumb = new_thumb();
        ASSERT_EQ(thumb->Initialize(&first, STGM_READ), S_OK);
        EXPECT_EQ(first.references, 1u);
        ASSERT_EQ(thumb->Initialize(&second, STGM_READ), S_OK);
        EXPECT_EQ(first.references, 0u) << "the replaced stream is released";
        EXPECT_EQ(second.references, 1u);
        EXPECT_EQ(draw(thumb.Get(), 64).hr, S_OK) << "the second stream is the one read";
        EXPECT_EQ(second.references, 1u) << "GetThumbnail gives back its reference";
    }
    EXPECT_EQ(second.references, 0u) << "the last Release lets go of the stream";
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The shell calls thumbnail handlers on threads with COM initialised; the imaging factory
    // cannot be created otherwise.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE also counts as success here, and like S_OK it must be matched by a CoUninitialize.
    if (FAILED(com)) {
        std::fprintf(stderr, "CoInitializeEx failed: 0x%08lx\n", static_cast<unsigned long>(com));
        return 1;
    }
    // The module must stay loaded for as long as the two function pointers, or any object made
    // through them, are in use.
    HMODULE dll = LoadLibraryW(L"quenvale_thumbs.dll");
    if (dll == nullptr) {
        std::fprintf(stderr, "cannot load quenvale_thumbs.dll: error %lu\n", GetLastError());
        return 1;
    }
    get_class_object = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    can_unload_now = reinterpret_cast<CanUnloadNow>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
    // GetProcAddress gives null for a name that is not exported. Stopping here turns that into a
    // clear message instead of a call through null in the first SetUp.
    if (get_class_object == nullptr || can_unload_now == nullptr) {
        std::fprintf(stderr, "quenvale_thumbs.dll lacks its exports\n");
        return 1;
    }
    // The COM objects are held by ComPtrs inside test bodies and helpers, so they are released
    // before this returns. One that lived longer would call Release in a DLL that is no longer
    // mapped.
    const int result = RUN_ALL_TESTS();
    // Nothing is left to act on if freeing fails at exit.
    static_cast<void>(FreeLibrary(dll));
    // Comes after FreeLibrary, so COM is still initialised while the DLL is being unloaded.
    CoUninitialize();
    return result;
}
