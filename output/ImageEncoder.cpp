/*
 * Turns RGBA cells into the bytes of an image file, all in memory. PNG and JPEG go straight to
 * their own encoders; TIFF cells are repacked as BGR in a leased buffer, encoded into a memory
 * stream and copied from there into the caller's vector. The constructor makes the factory that
 * TIFF images share, so COM must be initialized before it runs and stay so until the destructor
 * has released the factory. COM failures travel back as an HRESULT inside the WriteResult.
 */
#include "output/ImageEncoder.h"

#include "output/ReusedBuffers.h"
#include "output/StbWriter.h"

#include <cstring>

#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

namespace {

// One reference to a COM object, released once.
template <class T> class Owned {
public:
    Owned() = default;
    ~Owned() {
        if (object_)
            object_->Release();
    }
    // A copy would hold the same pointer without a reference of its own, and the object would be
    // released twice.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* operator->() const { return object_; }
    T* Get() const { return object_; }
    // For calls that hand back an object through a pointer. It does not release what is already
    // held, so each Owned is filled at most once.
    T** Put() { return &object_; }

private:
    T* object_ = nullptr;
};

// RGBA cells to the 24-bit BGR rows every encoder of the component takes.
void ToBgr(const uint8_t* cells, size_t pixels, uint8_t* bgr) {
    // A cell of 10, 20, 30, 255 becomes 30, 20, 10; the fourth byte is skipped.
    for (size_t i = 0; i < pixels; ++i, cells += 4, bgr += 3) {
        bgr[0] = cells[2];
        bgr[1] = cells[1];
        bgr[2] = cells[0];
    }
}

HRESULT WriteOption(IPropertyBag2* options, const wchar_t* name, VARIANT value) {
    PROPBAG2 option = {};
    option.pstrName = const_cast<LPOLESTR>(name);
    return options->Write(1, &option, &value);
}

// Uncompressed, which every reader takes.
HRESULT SetOptions(IPropertyBag2* options) {
    VARIANT value;
    VariantInit(&value);
    // The type tag and the member filled must agree: VT_UI1 says that the value lies in bVal.
    value.vt = VT_UI1;
    value.bVal = WICTiffCompressionNone;
    return WriteOption(options, L"TiffCompressionMethod", value);
}

// The order of calls is the component's own: options count only when passed to the frame's
// Initialize, size and pixel format follow it, and the frame is committed before its encoder. Any
// failure returns at once, and the Owned objects release what was made so far, the encoder last.
HRESULT EncodeInto(IWICImagingFactory* factory, const GUID& container, uint32_t width,
                   uint32_t height, uint8_t* bgr, IStream* stream) {
    Owned<IWICBitmapEncoder> encoder;
    HRESULT hr = factory->CreateEncoder(container, nullptr, encoder.Put());
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = encoder->Initialize(stream, WICBitmapEncoderNoCache)))
        return hr;
    Owned<IWICBitmapFrameEncode> frame;
    Owned<IPropertyBag2> options;
    if (FAILED(hr = encoder->CreateNewFrame(frame.Put(), options.Put())))
        return hr;
    const bool tiff = IsEqualGUID(container, GUID_ContainerFormatTiff);
    if (tiff && options.Get() && FAILED(hr = SetOptions(options.Get())))
        return hr;
    if (FAILED(hr = frame->Initialize(options.Get())) || FAILED(hr = frame->SetSize(width, height)))
        return hr;
    // This is both request and answer: SetPixelFormat overwrites it with the format the encoder
    // will really take, which may differ even when the call succeeds.
    WICPixelFormatGUID pixels = GUID_WICPixelFormat24bppBGR;
    if (FAILED(hr = frame->SetPixelFormat(&pixels)))
        return hr;
    // An encoder that wants another layout would get bytes it reads wrong.
    if (!IsEqualGUID(pixels, GUID_WICPixelFormat24bppBGR))
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    // Rows are packed without padding, just as ToBgr wrote them: 321 pixels take 963 bytes.
    const UINT stride = width * 3;
    if (FAILED(hr = frame->WritePixels(height, stride, stride * height, bgr)))
        return hr;
    if (FAILED(hr = frame->Commit()))
        return hr;
    return encoder->Commit();
}

// The stream's bytes, all of them, into file.
HRESULT CopyOut(IStream* stream, std::vector<uint8_t>& file) {
    STATSTG stat = {};
    HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr))
        return hr;
    HGLOBAL memory = nullptr;
    // The memory still belongs to the stream, so it is only locked and copied here, never freed.
    if (FAILED(hr = GetHGlobalFromStream(stream, &memory)))
        return hr;
    const void* bytes = GlobalLock(memory);
    if (!bytes)
        return E_OUTOFMEMORY;
    // The length comes from the stream's own size, because the memory block behind it may be
    // larger than what was written.
    file.resize(size_t(stat.cbSize.QuadPart));
    std::memcpy(file.data(), bytes, file.size());
    GlobalUnlock(memory);
    return S_OK;
}

// The images in the imaging component's byte order, kept from one to the next.
ReusedBuffers bgrImages;

// The HRESULT's bits are kept unchanged as an unsigned number, so E_OUTOFMEMORY is passed on as
// 0x8007000E.
WriteResult FromResult(HRESULT hr) {
    return SUCCEEDED(hr) ? WriteResult{true, 0} : WriteResult::Failure(uint32_t(hr));
}

} // namespace

ImageEncoder::ImageEncoder(ImageFormat format, uint32_t quality)
    : format_(format), quality_(quality) {
    if (format_ != ImageFormat::Tiff)
        return;
    made_ = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IWICImagingFactory, reinterpret_cast<void**>(&factory_));
    if (FAILED(made_))
        factory_ = nullptr;
}

ImageEncoder::~ImageEncoder() {
    if (factory_)
        factory_->Release();
}

WriteResult ImageEncoder::Encode(uint32_t width, uint32_t height, const uint8_t* cells,
                                 std::vector<uint8_t>& file) const {
    if (format_ == ImageFormat::Jpeg)
        return EncodeJpeg(width, height, cells, quality_, file);
    if (format_ == ImageFormat::Png)
        return EncodePng(width, height, cells, file);
    // A failed creation is reported here, at each image, since the constructor has no result to
    // return.
    if (!factory_)
        return FromResult(FAILED(made_) ? made_ : E_NOINTERFACE);
    return detail::EncodeWithImagingComponent(factory_, GUID_ContainerFormatTiff, width, height,
                                              cells, file);
}

WriteResult detail::EncodeWithImagingComponent(IWICImagingFactory* factory, const GUID& container,
                                               uint32_t width, uint32_t height,
                                               const uint8_t* cells, std::vector<uint8_t>& file) {
    // Held until the function returns, because WritePixels reads from this buffer.
    ReusedBuffers::Lease lease(bgrImages);
    std::vector<uint8_t>& bgr = lease.Bytes();
    bgr.resize(size_t(width) * height * 3);
    ToBgr(cells, size_t(width) * height, bgr.data());
    Owned<IStream> stream;
    // TRUE makes the stream free its memory on the last release, which comes after CopyOut has
    // taken the bytes.
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.Put());
    if (SUCCEEDED(hr))
        hr = EncodeInto(factory, container, width, height, bgr.data(), stream.Get());
    if (SUCCEEDED(hr))
        hr = CopyOut(stream.Get(), file);
    return FromResult(hr);
}
