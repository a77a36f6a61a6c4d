// TTimer: raises OnTimer every Interval milliseconds on the thread that made
// it, through a window message, while Enabled.
#pragma once

#include <windows.h>

#include "ui/component.h"
#include "ui/control.h"

namespace tessaly {

// Main thread only. An exception from OnTimer goes to the application's handler.
class TTimer : public TComponent {
  public:
    explicit TTimer(TComponent* Owner);
    ~TTimer() override;

    UINT Interval() const { return interval_; }
    void SetInterval(UINT Milliseconds);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool Enabled);
    void SetOnTimer(TNotifyEvent Handler);

  private:
    void Update();
    static LRESULT CALLBACK WindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);

    HWND window_ = nullptr;
    UINT interval_ = 1000;
    bool enabled_ = true;
    TNotifyEvent onTimer_;
};

}  // namespace tessaly
