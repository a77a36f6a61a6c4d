#include "app/configuration.h"

#include <msxml2.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <algorithm>
#include <new>
#include <vector>

#include "base/errors.h"
#include "base/ole_values.h"

namespace tessaly {

using Microsoft::WRL::ComPtr;

namespace {

// The whole stream, from its first byte, as a COM stream over global memory.
ComPtr<IStream> CopyToComStream(TStream& Document) {
    Document.SetPosition(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(Document.GetSize()));
    if (!bytes.empty()) Document.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    ComPtr<IStream> stream;
    OleCheck(CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    ULONG written = 0;
    OleCheck(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written));
    LARGE_INTEGER start{};
    OleCheck(stream->Seek(start, STREAM_SEEK_SET, nullptr));
    return stream;
}

ComPtr<IXMLDOMElement> LoadDocumentElement(TStream& Document) {
    CLSID documentClass{};
    OleCheck(CLSIDFromProgID(L"Msxml2.DOMDocument", &documentClass));
    ComPtr<IXMLDOMDocument> document;
    OleCheck(CoCreateInstance(documentClass, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                              reinterpret_cast<void**>(document.GetAddressOf())));
    OleCheck(document->put_async(VARIANT_FALSE));

    ComPtr<IStream> stream = CopyToComStream(Document);
    TVariant source;
    source.Get()->vt = VT_UNKNOWN;
    source.Get()->punkVal = stream.Detach();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    OleCheck(document->load(*source.Get(), &loaded));
    if (loaded != VARIANT_TRUE) throw EOleError("The configuration document is not well-formed XML");

    ComPtr<IXMLDOMElement> element;
    OleCheck(document->get_documentElement(&element));
    if (!element) throw EOleError("The configuration document has no document element");
    return element;
}

// The attribute's value converted to Type; a missing attribute (null) is an error.
void ReadAttribute(IXMLDOMElement& Element, const wchar_t* Name, VARTYPE Type, TVariant& Result) {
    TBstr name(Name);
    TVariant value;
    OleCheck(Element.getAttribute(name.Get(), value.Get()));
    if (value.Get()->vt == VT_NULL || value.Get()->vt == VT_EMPTY) {
        throw EOleError("Could not convert variant of type (Null) into type (" +
                        std::string(Type == VT_BSTR ? "OleStr" : "Integer") + ")");
    }
    OleCheck(VariantChangeType(Result.Get(), value.Get(), 0, Type));
}

int32_t ReadInteger(IXMLDOMElement& Element, const wchar_t* Name) {
    TVariant number;
    ReadAttribute(Element, Name, VT_I4, number);
    return number.Get()->lVal;
}

}  // namespace

TFormConfiguration ReadFormConfiguration(TStream& Document, SIZE Screen) {
    ComPtr<IXMLDOMElement> element = LoadDocumentElement(Document);

    TFormConfiguration configuration;
    configuration.FormState = static_cast<uint8_t>(ReadInteger(*element.Get(), L"FormState"));
    configuration.FormWidth = std::min(ReadInteger(*element.Get(), L"FormWidth"), static_cast<int32_t>(Screen.cx));
    configuration.FormHeight = std::min(ReadInteger(*element.Get(), L"FormHeight"), static_cast<int32_t>(Screen.cy));
    configuration.FormAlpha = static_cast<uint8_t>(std::max(ReadInteger(*element.Get(), L"FormAlpha"), 128));
    TVariant title;
    ReadAttribute(*element.Get(), L"FormTitle", VT_BSTR, title);
    if (title.Get()->bstrVal != nullptr)
        configuration.FormTitle.assign(title.Get()->bstrVal, SysStringLen(title.Get()->bstrVal));
    return configuration;
}

}  // namespace tessaly
