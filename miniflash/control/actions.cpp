// The AVM1 interpreter: the actions a movie needs to navigate (frames,
// labels, targets, GetURL, variables, arithmetic, branches). Actions it does
// not know are skipped.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/xml_escape.h"
#include "stage.h"

namespace miniflash {
namespace {

// Actions one script may run: a loop in a movie ends here instead of hanging the window.
constexpr size_t kMaxSteps = 100000;
constexpr size_t kMaxStack = 10000;

bool IsFsCommand(const std::string& Url) {
    return Url.size() >= 10 && std::equal(Url.begin(), Url.begin() + 10, "FSCommand:", [](char A, char B) {
               return std::tolower(static_cast<unsigned char>(A)) == std::tolower(static_cast<unsigned char>(B));
           });
}

// Equality as Equals2 compares: numbers as numbers, strings as strings.
bool Equal(const Value& A, const Value& B) {
    using K = Value::Kind;
    bool AEmpty = A.Type == K::Undefined || A.Type == K::Null, BEmpty = B.Type == K::Undefined || B.Type == K::Null;
    if (AEmpty || BEmpty) return AEmpty && BEmpty;
    if (A.Type == K::String && B.Type == K::String) return A.Text == B.Text;
    return A.ToNumber() == B.ToNumber();
}

// ExternalInterface.call(Name, Arguments...) as the host sees it.
std::string InvokeRequest(const std::string& Name, const std::vector<Value>& Arguments) {
    std::string Request = "<invoke name=\"" + tessaly::EscapeXml(Name) + "\" returntype=\"xml\"><arguments>";
    for (const Value& V : Arguments) {
        switch (V.Type) {
            case Value::Kind::Number:
                Request += "<number>" + V.ToString() + "</number>";
                break;
            case Value::Kind::Boolean:
                Request += V.ToBoolean() ? "<true/>" : "<false/>";
                break;
            case Value::Kind::Null:
                Request += "<null/>";
                break;
            case Value::Kind::Undefined:
                Request += "<undefined/>";
                break;
            default:
                Request += "<string>" + tessaly::EscapeXml(V.ToString()) + "</string>";
                break;
        }
    }
    return Request + "</arguments></invoke>";
}

}  // namespace

void Stage::RunScript(const ClipRef& Origin, const swf::Script& Code) {
    std::vector<Value> Stack;
    std::vector<std::string> Pool;
    Value Registers[4];
    std::optional<ClipRef> Target = Origin;
    auto Pop = [&]() -> Value {
        if (Stack.empty()) return {};
        Value V = std::move(Stack.back());
        Stack.pop_back();
        return V;
    };
    auto Push = [&](Value V) {
        if (Stack.size() < kMaxStack) Stack.push_back(std::move(V));
    };
    auto Timeline = [&]() -> Clip* { return Target ? ClipOf(*Target) : nullptr; };
    // A frame given as a number (from 1) or a label, optionally after "target:".
    auto GotoValue = [&](const Value& Frame, uint32_t Bias, bool Play) {
        if (!Target) return;
        ClipRef Where = *Target;
        std::optional<uint32_t> Index;
        if (Frame.Type == Value::Kind::String) {
            std::string Text = Frame.Text;
            if (size_t Colon = Text.rfind(':'); Colon != std::string::npos) {
                auto Resolved = Resolve(Where, Text.substr(0, Colon));
                if (!Resolved) return;
                Where = *Resolved;
                Text = Text.substr(Colon + 1);
            }
            double N = Value::Of(Text).ToNumber();
            Index = std::isnan(N) ? FrameOfLabel(Where, Text)
                                  : (N >= 1 ? std::optional<uint32_t>(static_cast<uint32_t>(N) - 1) : std::nullopt);
        } else {
            double N = Frame.ToNumber();
            if (!std::isnan(N) && N >= 1 && N < 4294967296.0) Index = static_cast<uint32_t>(N) - 1;
        }
        if (!Index) return;
        if (Clip* C = ClipOf(Where)) C->Playing = Play;
        Enter(Where, *Index + Bias);
    };

    size_t Steps = 0;
    for (size_t Pc = 0; Pc < Code.Actions.size() && Steps < kMaxSteps; ++Steps) {
        const swf::Action& A = Code.Actions[Pc];
        size_t NextPc = Pc + 1;
        switch (A.Code) {
            case swf::kActionNextFrame:
            case swf::kActionPrevFrame:
                if (Clip* C = Timeline()) {
                    uint32_t To = A.Code == swf::kActionNextFrame ? C->Frame + 1 : (C->Frame > 0 ? C->Frame - 1 : 0);
                    C->Playing = false;
                    Enter(*Target, To);
                }
                break;
            case swf::kActionPlay:
                if (Clip* C = Timeline()) C->Playing = true;
                break;
            case swf::kActionStop:
                if (Clip* C = Timeline()) C->Playing = false;
                break;
            case swf::kActionGotoFrame:
                if (Timeline()) Enter(*Target, A.Frame);
                break;
            case swf::kActionGotoLabel:
                if (Target)
                    if (auto Frame = FrameOfLabel(*Target, A.Text)) Enter(*Target, *Frame);
                break;
            case swf::kActionGotoFrame2:
                GotoValue(Pop(), A.Frame, A.Flags & 0x01);
                break;
            case swf::kActionGetUrl:
                requests_.push_back({Origin.Layer, A.Url, A.Target});
                break;
            case swf::kActionGetUrl2: {
                std::string TargetName = Pop().ToString(), Url = Pop().ToString();
                // A target path that names a level loads into that level, whichever flag it carries.
                if ((A.Flags & 0x01) && !IsFsCommand(Url))
                    traces_.push_back("loadVariables is not supported: " + Url);
                else
                    requests_.push_back({Origin.Layer, Url, TargetName});
                break;
            }
            case swf::kActionSetTarget:
            case swf::kActionSetTarget2: {
                std::string Path = A.Code == swf::kActionSetTarget ? A.Text : Pop().ToString();
                Target = Path.empty() ? std::optional<ClipRef>(Origin) : Resolve(Origin, Path);
                break;
            }
            case swf::kActionConstantPool:
                Pool = A.Pool;
                break;
            case swf::kActionPush:
                for (const auto& V : A.Values) {
                    switch (V.Type) {
                        case swf::PushValue::Kind::String:
                            Push(Value::Of(V.Text));
                            break;
                        case swf::PushValue::Kind::Number:
                            Push(Value::Of(V.Number));
                            break;
                        case swf::PushValue::Kind::Boolean:
                            Push(Value::Of(V.Number != 0));
                            break;
                        case swf::PushValue::Kind::Null:
                            Push({Value::Kind::Null, 0, {}});
                            break;
                        case swf::PushValue::Kind::Undefined:
                            Push({});
                            break;
                        case swf::PushValue::Kind::Register:
                            Push(V.Index < 4 ? Registers[V.Index] : Value{});
                            break;
                        case swf::PushValue::Kind::Constant:
                            Push(V.Index < Pool.size() ? Value::Of(Pool[V.Index]) : Value{});
                            break;
                    }
                }
                break;
            case swf::kActionPop:
                Pop();
                break;
            case swf::kActionPushDuplicate: {
                Value V = Stack.empty() ? Value{} : Stack.back();
                Push(V);
                break;
            }
            case swf::kActionStackSwap: {
                Value B = Pop(), First = Pop();
                Push(B);
                Push(First);
                break;
            }
            case swf::kActionStoreRegister:
                if (A.Register < 4) Registers[A.Register] = Stack.empty() ? Value{} : Stack.back();
                break;
            case swf::kActionAdd:
            case swf::kActionSubtract:
            case swf::kActionMultiply:
            case swf::kActionDivide: {
                double B = Pop().ToNumber(), First = Pop().ToNumber();
                double R = A.Code == swf::kActionAdd        ? First + B
                           : A.Code == swf::kActionSubtract ? First - B
                           : A.Code == swf::kActionMultiply ? First * B
                                                            : First / B;
                Push(Value::Of(R));
                break;
            }
            case swf::kActionAdd2: {
                Value B = Pop(), First = Pop();
                if (First.Type == Value::Kind::String || B.Type == Value::Kind::String)
                    Push(Value::Of(First.ToString() + B.ToString()));
                else
                    Push(Value::Of(First.ToNumber() + B.ToNumber()));
                break;
            }
            case swf::kActionStringAdd: {
                std::string B = Pop().ToString(), First = Pop().ToString();
                Push(Value::Of(First + B));
                break;
            }
            case swf::kActionStringLength:
                Push(Value::Of(static_cast<double>(Pop().ToString().size())));
                break;
            case swf::kActionEquals: {
                double B = Pop().ToNumber(), First = Pop().ToNumber();
                Push(Value::Of(First == B));
                break;
            }
            case swf::kActionEquals2: {
                Value B = Pop(), First = Pop();
                Push(Value::Of(Equal(First, B)));
                break;
            }
            case swf::kActionStringEquals: {
                std::string B = Pop().ToString(), First = Pop().ToString();
                Push(Value::Of(First == B));
                break;
            }
            case swf::kActionLess:
            case swf::kActionLess2:
            case swf::kActionGreater: {
                Value B = Pop(), First = Pop();
                bool Result;
                if (A.Code != swf::kActionLess && First.Type == Value::Kind::String && B.Type == Value::Kind::String)
                    Result = A.Code == swf::kActionGreater ? First.Text > B.Text : First.Text < B.Text;
                else
                    Result = A.Code == swf::kActionGreater ? First.ToNumber() > B.ToNumber()
                                                           : First.ToNumber() < B.ToNumber();
                Push(Value::Of(Result));
                break;
            }
            case swf::kActionAnd:
            case swf::kActionOr: {
                bool B = Pop().ToBoolean(), First = Pop().ToBoolean();
                Push(Value::Of(A.Code == swf::kActionAnd ? First && B : First || B));
                break;
            }
            case swf::kActionNot:
                Push(Value::Of(!Pop().ToBoolean()));
                break;
            case swf::kActionToInteger:
                Push(Value::Of(std::trunc(Pop().ToNumber())));
                break;
            case swf::kActionIncrement:
                Push(Value::Of(Pop().ToNumber() + 1));
                break;
            case swf::kActionDecrement:
                Push(Value::Of(Pop().ToNumber() - 1));
                break;
            case swf::kActionGetVariable: {
                std::string Name = Pop().ToString();
                std::optional<Value> Found = GetVariable(Target.value_or(Origin), Name);
                // The one built-in package a movie can reach: flash.external.ExternalInterface.
                if (!Found && Name == "flash") Found = Value{Value::Kind::Object, 0, Name};
                Push(Found.value_or(Value{}));
                break;
            }
            case swf::kActionGetMember: {
                std::string Name = Pop().ToString();
                Value Object = Pop();
                Push(Object.Type == Value::Kind::Object ? Value{Value::Kind::Object, 0, Object.Text + "." + Name}
                                                        : Value{});
                break;
            }
            case swf::kActionCallMethod: {
                std::string Method = Pop().ToString();
                Value Object = Pop();
                double Count = Pop().ToNumber();
                std::vector<Value> Arguments;
                for (double I = 0; I < Count && !Stack.empty(); ++I) Arguments.push_back(Pop());
                if (Object.Type == Value::Kind::Object && Object.Text == "flash.external.ExternalInterface" &&
                    Method == "call" && !Arguments.empty()) {
                    const std::string Name = Arguments.front().ToString();
                    Arguments.erase(Arguments.begin());
                    externalCalls_.push_back(InvokeRequest(Name, Arguments));
                }
                Push(Value{});
                break;
            }
            case swf::kActionSetVariable:
            case swf::kActionDefineLocal: {
                Value V = Pop();
                std::string Name = Pop().ToString();
                SetVariable(Target.value_or(Origin), Name, V);
                break;
            }
            case swf::kActionGetProperty: {
                int Index = static_cast<int>(Pop().ToNumber());
                std::string Path = Pop().ToString();
                auto Where = Resolve(Target.value_or(Origin), Path);
                Push(Where ? GetProperty(*Where, Index) : Value{});
                break;
            }
            case swf::kActionSetProperty: {
                Value V = Pop();
                int Index = static_cast<int>(Pop().ToNumber());
                std::string Path = Pop().ToString();
                if (auto Where = Resolve(Target.value_or(Origin), Path)) SetProperty(*Where, Index, V);
                break;
            }
            case swf::kActionTrace:
                traces_.push_back(Pop().ToString());
                break;
            case swf::kActionJump:
            case swf::kActionIf: {
                if (A.Code == swf::kActionIf && !Pop().ToBoolean()) break;
                int64_t To = static_cast<int64_t>(A.Next) + A.Branch;
                NextPc = To < 0 ? Code.Actions.size() : Code.IndexAt(static_cast<uint32_t>(To));
                break;
            }
            default:
                break;  // not run by miniflash
        }
        Pc = NextPc;
    }
}

// Property numbers: 0 _x, 1 _y, 4 _currentframe, 5 _totalframes, 6 _alpha,
// 7 _visible, 11 _target, 12 _framesloaded, 13 _name.
Value Stage::GetProperty(const ClipRef& Target, int Index) const {
    const Clip* C = ClipOf(Target);
    const DisplayObject* I = ObjectOf(Target);
    if (!C) return {};
    const auto& Frames = FramesOf(Target.Layer, *C);
    switch (Index) {
        case 0:
            return Value::Of(I ? I->Transform.TranslateX / 20.0 : 0.0);
        case 1:
            return Value::Of(I ? I->Transform.TranslateY / 20.0 : 0.0);
        case 4:
            return Value::Of(static_cast<double>(C->Frame + 1));
        case 5: {
            const Layer* L = Find(Target.Layer);
            if (!L) return {};
            if (C->SpriteId == 0) return Value::Of(static_cast<double>(L->Movie.Head.FrameCount));
            auto S = L->Movie.Sprites.find(C->SpriteId);
            return Value::Of(static_cast<double>(S != L->Movie.Sprites.end() ? S->second.FrameCount : 0));
        }
        case 6:
            return Value::Of(I ? I->Color.MulA * 100 : 100.0);
        case 7:
            return Value::Of(I ? I->Visible : true);
        case 11: {
            std::string Path = "_level" + std::to_string(Target.Layer);
            ClipRef Walk{Target.Layer, {}};
            for (uint16_t Depth : Target.Depths) {
                Walk.Depths.push_back(Depth);
                const DisplayObject* Step = ObjectOf(Walk);
                Path += "/" + (Step ? Step->Name : std::string());
            }
            return Value::Of(Path);
        }
        case 12:
            return Value::Of(static_cast<double>(Frames.size()));
        case 13:
            return Value::Of(I ? I->Name : std::string());
        default:
            return {};
    }
}

void Stage::SetProperty(const ClipRef& Target, int Index, const Value& V) {
    DisplayObject* I = ObjectOf(Target);
    if (!I) return;
    double N = V.ToNumber();
    switch (Index) {
        case 0:
            if (!std::isnan(N)) I->Transform.TranslateX = static_cast<int32_t>(std::lround(N * 20));
            break;
        case 1:
            if (!std::isnan(N)) I->Transform.TranslateY = static_cast<int32_t>(std::lround(N * 20));
            break;
        case 6:
            if (!std::isnan(N)) I->Color.MulA = std::clamp(N, 0.0, 100.0) / 100;
            break;
        case 7:
            I->Visible = V.ToBoolean();
            break;
        default:
            break;
    }
}

}  // namespace miniflash
