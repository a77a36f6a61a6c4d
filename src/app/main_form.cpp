#include "app/main_form.h"

#include <shellapi.h>

#include "app/configuration.h"
#include "app/executable.h"
#include "base/errors.h"
#include "base/strings.h"
#include "ui/application.h"
#include "unit/unit.h"

namespace tessaly {

namespace {

const wchar_t kPackagePrefix[] = L"http://localhost/";
constexpr size_t kPackagePrefixLength = 17;
static_assert(sizeof kPackagePrefix / sizeof(wchar_t) - 1 == kPackagePrefixLength);

// Letters A to Z lowered, nothing else: the movie's commands are ASCII words
// whatever the user's locale does to other letters.
std::string LowerAsciiLetters(std::string Text) {
    for (char& c : Text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return Text;
}

}  // namespace

TEMainForm::TEMainForm(TComponent* Owner, TVLMBinReader& PackageReader) : TForm(Owner), packageReader_(PackageReader) {
    SetName("EMainForm");
    SetCaption(L"Tessaly Standalone Player");
    SetBounds(535, 323, 515, 368);
    SetPosition(TPosition::poScreenCenter);
    SetColor(clBtnFace);
    TFont font;
    font.Name = L"MS Sans Serif";
    font.Height = -11;
    font.Charset = DEFAULT_CHARSET;
    font.Color = clWindowText;
    SetFont(font);
    OnCreate = [this](TObject& Sender) { FormCreate(Sender); };
    OnShow = [this](TObject& Sender) { FormShow(Sender); };

    KAVX1 = new TKAVX(this);
    KAVX1->SetName("KAVX1");
    KAVX1->SetParent(this);
    KAVX1->SetAlign(TAlign::alClient);
    KAVX1->SetFrameNum(-1);
    KAVX1->SetPlaying(false);
    KAVX1->SetQuality(1);
    KAVX1->SetScaleMode(0);
    KAVX1->SetAlignMode(0);
    KAVX1->SetBackgroundColor(-1);
    KAVX1->SetLoop(false);
    KAVX1->SetWMode(L"Window");
    KAVX1->SetMenu(true);
    KAVX1->SetScale(L"ShowAll");
    KAVX1->SetDeviceFont(false);
    KAVX1->SetEmbedMovie(false);
    KAVX1->SetQuality2(L"High");
    KAVX1->SetAllowScriptAccess(L"always");
    KAVX1->SetAllowFullscreen(true);
    KAVX1->SetStandartMenu(true);
    KAVX1->OnFSCommand = [this](TObject& Sender, const std::wstring& Command, const std::wstring& Args) {
        KAVX1FSCommand(Sender, Command, Args);
    };
    KAVX1->OnFlashCall = [this](TObject& Sender, const std::wstring& Request) { KAVX1FlashCall(Sender, Request); };
}

void TEMainForm::FormCreate(TObject&) {
    Application->OnException = [this](TObject& Sender, std::exception_ptr Error) { IgnoreException(Sender, Error); };
    if (!SetCurrentDirectoryW(ExecutableFolder().c_str())) RaiseLastOSError();
    TPlayerControlUnit* unit = TPlayerControlUnit::Active();
    if (unit == nullptr) throw Exception("The player-control unit is not running");
    unit->SetGlobalResourceHandler([this](const std::wstring& URL, std::unique_ptr<TStream>& Stream, bool& Handled) {
        LoadPackageResourceAsync(URL, Stream, Handled);
    });
    packageReader_.ReadDirectory();
    ApplyConfiguration();
    KAVX1->LoadMovie(0, L"http://localhost/MAINMOVIE.SWF");
    formReady_ = true;
}

void TEMainForm::FormShow(TObject&) {
    if (!formReady_) Close();
}

void TEMainForm::IgnoreException(TObject&, std::exception_ptr) {}

void TEMainForm::ApplyConfiguration() {
    std::unique_ptr<TMemoryStream> document = packageReader_.ExtractResource("VLMCONFIG.XML");
    const SIZE screen = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const TFormConfiguration configuration = ReadFormConfiguration(*document, screen);
    SetCaption(configuration.FormTitle);
    SetWidth(configuration.FormWidth);
    SetHeight(configuration.FormHeight);
    if (configuration.FormAlpha != 255) {
        SetAlphaBlendValue(configuration.FormAlpha);
        SetAlphaBlend(true);
    }
    if (configuration.FormState == 1) SetWindowState(TWindowState::wsMaximized);
}

void TEMainForm::LoadPackageResourceAsync(const std::wstring& URL, std::unique_ptr<TStream>& Stream, bool& Handled) {
    Handled = false;
    if (URL.compare(0, kPackagePrefixLength, kPackagePrefix) != 0) return;
    const std::string name = WideToAnsi(std::wstring_view(URL).substr(kPackagePrefixLength));
    std::unique_ptr<TContentProviderThread> thread;
    try {
        thread.reset(packageReader_.StreamResource(name, Stream));
    } catch (const EFOpenError&) {
        return;  // the executable cannot be opened again: declined, the stream stays the caller's
    }
    if (!thread) {
        Application->MessageBox(AnsiToWide(Format("File \"%s\" not found!", name.c_str())), L"Error", MB_OK);
        return;
    }
    // From here the thread owns the stream; once started it frees itself.
    thread->Start();
    thread.release();
    Handled = true;
}

void TEMainForm::KAVX1FSCommand(TObject&, const std::wstring& Command, const std::wstring& Args) {
    const std::string command = LowerAsciiLetters(WideToAnsi(Command));
    if (command == "quit") {
        // The window goes after this event has returned: the Flash control is
        // never torn down inside its own call.
        PostMessageW(Handle(), WM_CLOSE, 0, 0);
    } else if (command == "open") {
        ShellOpen(WideToAnsi(Args));
    }
}

void TEMainForm::KAVX1FlashCall(TObject&, const std::wstring& Request) {
    Application->MessageBox(AnsiToWide(WideToAnsi(Request)), L"Msg", MB_OK);
}

void TEMainForm::ShellOpen(const std::string& Target) {
    ShellExecuteA(Application->MainForm() ? Application->MainForm()->Handle() : nullptr, "open", Target.c_str(),
                  nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace tessaly
