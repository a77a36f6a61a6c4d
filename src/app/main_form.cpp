/*
 * Builds the player's main window and its player control in the constructor, and does the start in
 * FormCreate. That start drops application exceptions, moves the current directory to the
 * executable's folder, installs the package route as the unit's global resource handler, reads the
 * package directory and the configuration, and loads the main movie under the package prefix.
 * formReady_ becomes true only when every step has run, and FormShow closes a window that is not
 * ready. Requests under the prefix are served by streaming threads from the package reader. The
 * control's commands are matched on their names with ASCII letters lowered.
 */
#include "app/main_form.h"

#include <shellapi.h>

#include "app/configuration.h"
#include "app/executable.h"
#include "base/errors.h"
#include "base/startup_marks.h"
#include "base/strings.h"
#include "package/catalog_names.h"
#include "package/form_rules.h"
#include "ui/application.h"
#include "unit/unit.h"

namespace tessaly {

namespace {

// Both the main movie's URL and the route's prefix test use this one value, so they always agree.
constexpr std::wstring_view kPackagePrefix = package::kPackageUrl.WideText();

// Letters A to Z lowered, nothing else: the movie's commands are ASCII words
// whatever the user's locale does to other letters.
std::string LowerAsciiLetters(std::string Text) {
    for (char& C : Text) {
        // For example, "QUIT" becomes "quit", while bytes outside A to Z are left unchanged.
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    }
    return Text;
}

}  // namespace

TEMainForm::TEMainForm(TComponent* Owner, TVLMBinReader& PackageReader, TPlayerControlUnit& Unit)
    : TForm(Owner), packageReader_(PackageReader), unit_(Unit) {
    SetName("EMainForm");
    SetCaption(L"Tessaly Standalone Player");
    SetBounds(535, 323, 515, 368);
    SetPosition(TPosition::PoScreenCenter);
    SetColor(clBtnFace);
    TFont Font;
    Font.Name = L"MS Sans Serif";
    Font.Height = -11;
    Font.Charset = DEFAULT_CHARSET;
    Font.Color = clWindowText;
    SetFont(Font);
    OnCreate = [this](TObject& Sender) { FormCreate(Sender); };
    OnShow = [this](TObject& Sender) { FormShow(Sender); };

    KAVX1 = new TKAVX(this);
    KAVX1->SetName("KAVX1");
    KAVX1->SetParent(this);
    KAVX1->SetAlign(TAlign::AlClient);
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
    // Every exception that reaches the application goes to IgnoreException, which does nothing, so
    // no error dialog appears.
    g_application->OnException = [this](TObject& Sender, std::exception_ptr Error) { IgnoreException(Sender, Error); };
    // Relative paths now resolve in the executable's folder; if this fails, the exception leaves
    // formReady_ false.
    if (!SetCurrentDirectoryW(ExecutableFolder().c_str())) RaiseLastOSError();
    // The route is installed before the movie is loaded, so the main movie's own request already
    // finds it.
    unit_.SetGlobalResourceHandler([this](const std::wstring& URL, std::unique_ptr<TStream>& Stream, bool& Handled) {
        LoadPackageResourceAsync(URL, Stream, Handled);
    });
    packageReader_.ReadDirectory();
    MarkStartup(TStartupStep::PackageRead);
    ApplyConfiguration();
    MarkStartup(TStartupStep::ConfigurationRead);
    KAVX1->LoadMovie(0, std::wstring(kPackagePrefix).append(package::kMainMovieName.WideText()));
    // This is reached only when nothing above raised; otherwise the flag stays false and FormShow
    // closes the window.
    formReady_ = true;
}

void TEMainForm::FormShow(TObject&) {
    MarkStartup(TStartupStep::WindowShown);
    if (!formReady_) Close();
}

void TEMainForm::IgnoreException(TObject&, std::exception_ptr) {}

void TEMainForm::ApplyConfiguration() {
    std::unique_ptr<TMemoryStream> Document = packageReader_.ExtractResource(package::kConfigurationName.Narrow);
    const SIZE Screen = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const TFormConfiguration Configuration = ReadFormConfiguration(*Document, Screen);
    SetCaption(Configuration.FormTitle);
    SetWidth(Configuration.FormWidth);
    SetHeight(Configuration.FormHeight);
    // 255 is opaque, so alpha blending is switched on only for a lower value.
    if (Configuration.FormAlpha != 255) {
        SetAlphaBlendValue(Configuration.FormAlpha);
        SetAlphaBlend(true);
    }
    if (Configuration.FormState == package::kMaximizedState) SetWindowState(TWindowState::WsMaximized);
}

void TEMainForm::LoadPackageResourceAsync(const std::wstring& URL, std::unique_ptr<TStream>& Stream, bool& Handled) {
    // The request stays declined on every early return below; only the last step sets Handled to
    // true.
    Handled = false;
    // The comparison is case-sensitive and also fails for a URL shorter than the prefix.
    if (URL.compare(0, kPackagePrefix.size(), kPackagePrefix) != 0) return;
    const std::string Name = WideToAnsi(std::wstring_view(URL).substr(kPackagePrefix.size()));
    std::unique_ptr<TContentProviderThread> Thread;
    try {
        Thread.reset(packageReader_.StreamResource(Name, Stream));
    } catch (const EFOpenError&) {
        return;  // the executable cannot be opened again: declined, the stream stays the caller's
    }
    // No thread means there is no stored file of that name, so the user is told and the request is
    // declined.
    if (!Thread) {
        g_application->MessageBox(AnsiToWide(Format("File \"%s\" not found!", Name.c_str())), L"Error", MB_OK);
        return;
    }
    // From here the thread owns the stream; once started it frees itself.
    Thread->Start();
    // Ownership is released only after Start returns, so a Start that throws still frees the
    // thread through the unique_ptr.
    Thread.release();
    Handled = true;
    MarkStartup(TStartupStep::FirstRequest);
}

void TEMainForm::KAVX1FSCommand(TObject&, const std::wstring& Command, const std::wstring& Args) {
    // "Quit" and "QUIT" both match "quit"; the comparison happens on the ANSI form of the command.
    const std::string Lowered = LowerAsciiLetters(WideToAnsi(Command));
    if (Lowered == "quit") {
        // The window goes after this event has returned: the Flash control is
        // never torn down inside its own call.
        PostMessageW(Handle(), WM_CLOSE, 0, 0);
    } else if (Lowered == "open") {
        // Args, converted to ANSI, becomes the shell's target.
        ShellOpen(WideToAnsi(Args));
    }
}

void TEMainForm::KAVX1FlashCall(TObject&, const std::wstring& Request) {
    // The request is shown after passing through the ANSI code page.
    g_application->MessageBox(AnsiToWide(WideToAnsi(Request)), L"Msg", MB_OK);
}

void TEMainForm::ShellOpen(const std::string& Target) {
    // The main form's window parents anything the shell shows; without a main form, no parent is
    // given.
    ShellExecuteA(g_application->MainForm() ? g_application->MainForm()->Handle() : nullptr, "open", Target.c_str(),
                  nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace tessaly
