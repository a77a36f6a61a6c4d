/*
 * Reads the form configuration from a document stream. The stream's bytes are copied into a COM
 * stream over global memory and loaded synchronously into an MSXML DOM document. The document
 * element's attributes are then read in the order package::kFormAttributes lists them: numeric
 * ones go into package::FormNumbers through member pointers, and any other into the Title variant
 * as text. Only after every read has succeeded are the numbers limited to the screen by
 * package::LimitFormValues and copied into TFormConfiguration. Parse and conversion failures raise
 * through OleCheck or EOleError.
 */
#include "app/configuration.h"

#include <msxml2.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <new>
#include <vector>

#include "base/errors.h"
#include "base/ole_values.h"
#include "package/form_rules.h"

namespace tessaly {

using Microsoft::WRL::ComPtr;

namespace {

// The whole stream, from its first byte, as a COM stream over global memory.
ComPtr<IStream> CopyToComStream(TStream& Document) {
    // Reading starts at byte 0 whatever the caller's position was, so a stream that was already
    // read or written is still copied whole.
    Document.SetPosition(0);
    std::vector<uint8_t> Bytes(static_cast<size_t>(Document.GetSize()));
    if (!Bytes.empty()) Document.ReadBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    ComPtr<IStream> Stream;
    // TRUE makes the COM stream free its global memory when its last reference is released.
    OleCheck(CreateStreamOnHGlobal(nullptr, TRUE, &Stream));
    ULONG Written = 0;
    OleCheck(Stream->Write(Bytes.data(), static_cast<ULONG>(Bytes.size()), &Written));
    LARGE_INTEGER Start{};
    // The write leaves the position at the end, so it is rewound for the parser to read from the
    // first byte.
    OleCheck(Stream->Seek(Start, STREAM_SEEK_SET, nullptr));
    return Stream;
}

ComPtr<IXMLDOMElement> LoadDocumentElement(TStream& Document) {
    CLSID DocumentClass{};
    OleCheck(CLSIDFromProgID(L"Msxml2.DOMDocument", &DocumentClass));
    ComPtr<IXMLDOMDocument> Parser;
    OleCheck(CoCreateInstance(DocumentClass, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                              reinterpret_cast<void**>(Parser.GetAddressOf())));
    // With asynchronous loading off, load returns only after parsing has finished, so Loaded holds
    // the final result.
    OleCheck(Parser->put_async(VARIANT_FALSE));

    ComPtr<IStream> Stream = CopyToComStream(Document);
    TVariant Source;
    Source.Get()->vt = VT_UNKNOWN;
    // Detach hands the stream's reference to the variant, so the ComPtr does not release it a
    // second time.
    Source.Get()->punkVal = Stream.Detach();
    VARIANT_BOOL Loaded = VARIANT_FALSE;
    OleCheck(Parser->load(*Source.Get(), &Loaded));
    // The load call itself can succeed while Loaded reports that the document could not be parsed.
    if (Loaded != VARIANT_TRUE) throw EOleError("The configuration document is not well-formed XML");

    ComPtr<IXMLDOMElement> Element;
    OleCheck(Parser->get_documentElement(&Element));
    if (!Element) throw EOleError("The configuration document has no document element");
    return Element;
}

// The attribute's value converted to Type; a missing attribute (null) is an error.
void ReadAttribute(IXMLDOMElement& Element, const wchar_t* Name, VARTYPE Type, TVariant& Result) {
    TBstr AttributeName(Name);
    TVariant Value;
    OleCheck(Element.getAttribute(AttributeName.Get(), Value.Get()));
    // An absent attribute comes back as VT_NULL; the message names the requested type, OleStr for
    // text and Integer otherwise.
    if (Value.Get()->vt == VT_NULL || Value.Get()->vt == VT_EMPTY) {
        throw EOleError("Could not convert variant of type (Null) into type (" +
                        std::string(Type == VT_BSTR ? "OleStr" : "Integer") + ")");
    }
    // A value that cannot be converted, such as "abc" for VT_I4, fails here and OleCheck raises.
    OleCheck(VariantChangeType(Result.Get(), Value.Get(), 0, Type));
}

int32_t ReadInteger(IXMLDOMElement& Element, const wchar_t* Name) {
    TVariant Number;
    ReadAttribute(Element, Name, VT_I4, Number);
    // lVal is valid because the conversion above produced a VT_I4 variant.
    return Number.Get()->lVal;
}

}  // namespace

TFormConfiguration ReadFormConfiguration(TStream& Document, SIZE Screen) {
    ComPtr<IXMLDOMElement> Element = LoadDocumentElement(Document);

    // Every attribute is read, in the rules' order, before any is used.
    package::FormNumbers Numbers;
    TVariant Title;
    for (const package::FormAttribute& Attribute : package::kFormAttributes) {
        if (Attribute.Number != nullptr) {
            // Attribute.Number points to a member of FormNumbers, so each numeric rule fills its
            // own field.
            Numbers.*Attribute.Number = ReadInteger(*Element.Get(), Attribute.Wide);
        } else {
            ReadAttribute(*Element.Get(), Attribute.Wide, VT_BSTR, Title);
        }
    }
    // The screen's LONG extents are narrowed to int32_t for the limits.
    const package::FormValues Values =
        package::LimitFormValues(Numbers, {static_cast<int32_t>(Screen.cx), static_cast<int32_t>(Screen.cy)});

    TFormConfiguration Configuration;
    Configuration.FormState = Values.State;
    Configuration.FormWidth = Values.Width;
    Configuration.FormHeight = Values.Height;
    Configuration.FormAlpha = Values.Alpha;
    // Title stays empty when no text was converted; SysStringLen gives the BSTR's stored length
    // instead of scanning for a terminator.
    if (Title.Get()->bstrVal != nullptr)
        Configuration.FormTitle.assign(Title.Get()->bstrVal, SysStringLen(Title.Get()->bstrVal));
    return Configuration;
}

}  // namespace tessaly
