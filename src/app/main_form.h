// TEMainForm: the player's main window. It routes "http://localhost/" requests
// to the package, applies the configuration, starts the main movie and carries
// out the movie's commands.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "base/stream.h"
#include "control/kavx.h"
#include "package/package.h"
#include "unit/player_unit.h"
#include "ui/form.h"

namespace tessaly {

class TEMainForm : public TForm {
  public:
    // PackageReader is the player's own package and Unit the running
    // player-control unit; both outlive the window.
    TEMainForm(TComponent* Owner, TVLMBinReader& PackageReader, TPlayerControlUnit& Unit);

    // True once the window's start ran to its end; a window that is not ready
    // closes itself when it is shown.
    bool FormReady() const { return formReady_; }

    TKAVX* KAVX1 = nullptr;

    // The package route, installed as the content manager's global resource
    // handler: a request under "http://localhost/" (case-sensitive) is served
    // by a streaming thread for the stored file of that name, or reported to
    // the user as missing and declined. Any other request is declined silently.
    void LoadPackageResourceAsync(const std::wstring& URL, std::unique_ptr<TStream>& Stream, bool& Handled);

  private:
    void FormCreate(TObject& Sender);
    void FormShow(TObject& Sender);
    void IgnoreException(TObject& Sender, std::exception_ptr Error);
    void ApplyConfiguration();
    void KAVX1FSCommand(TObject& Sender, const std::wstring& Command, const std::wstring& Args);
    void KAVX1FlashCall(TObject& Sender, const std::wstring& Request);
    void ShellOpen(const std::string& Target);

    TVLMBinReader& packageReader_;
    TPlayerControlUnit& unit_;
    bool formReady_ = false;
};

}  // namespace tessaly
