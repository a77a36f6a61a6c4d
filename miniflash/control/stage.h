// The stage: the movies loaded into layers, their timelines and display
// lists, the AVM1 actions they run, and drawing them into a window with GDI.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "swf/swf.h"

namespace miniflash {

namespace swf = tessaly::swf;

// How the stage maps into the window (the Scale/ScaleMode, SAlign/AlignMode,
// BackgroundColor and zoom settings of the control).
struct ViewSettings {
    enum Scaling { ShowAll = 0, NoBorder = 1, ExactFit = 2, NoScale = 3 };
    int ScaleMode = ShowAll;
    int AlignMode = 0;              // 1 left, 2 right, 4 top, 8 bottom; centred otherwise
    long BackgroundColor = -1;      // 0xRRGGBB, or -1 for the movie's own
    std::optional<swf::Rect> Zoom;  // the part of the stage shown, in twips
};

struct PlacedObject {
    uint16_t CharacterId = 0;
    swf::Matrix Transform;
};

struct Layer {
    std::wstring Url;
    std::vector<uint8_t> Bytes;
    bool DataComplete = false;
    swf::Movie Movie;
    bool Started = false;  // the first frame has been entered
    uint32_t Frame = 0;
    bool Playing = true;
    std::map<uint16_t, PlacedObject> Display;  // by depth
    std::map<int, std::wstring> Properties;    // script properties set through TSetProperty
};

// A GetURL that the actions asked for; the control carries it out after the
// actions have run, because it may replace the layer that ran them.
struct UrlRequest {
    int Layer = 0;
    std::string Url;
    std::string Target;
};

class Stage {
  public:
    Layer* Find(int Number);
    Layer& Ensure(int Number);
    void Unload(int Number);
    void UnloadAll();
    const std::map<int, Layer>& Layers() const { return layers_; }

    // New bytes of a layer's movie. Returns true when its first frame has
    // just been entered.
    bool Update(int Number, bool DataComplete);
    // Advances every playing layer by one frame; Loop sends a finished
    // timeline back to its first frame.
    void Tick(bool Loop);
    // Enters a frame (0-based, clamped to the frames loaded) and runs its actions.
    void Goto(int Number, uint32_t Frame);
    // Runs the actions of a frame without going there.
    void CallFrame(int Number, uint32_t Frame);
    std::vector<UrlRequest> TakeRequests();

    // The stage size in twips: the main movie's, or nothing before one is read.
    std::optional<swf::Rect> StageRect() const;
    void Paint(HDC Dc, const RECT& Client, const ViewSettings& View) const;

  private:
    void Enter(Layer& L, int Number, uint32_t Frame, int Depth);
    void RunActions(Layer& L, int Number, uint32_t Frame, int Depth);
    static void Apply(Layer& L, const swf::Frame& F);

    std::map<int, Layer> layers_;
    std::vector<UrlRequest> requests_;
};

}  // namespace miniflash
