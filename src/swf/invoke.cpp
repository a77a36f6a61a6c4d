#include "swf/invoke.h"

namespace tessaly::swf {
namespace {

class XmlCursor {
  public:
    explicit XmlCursor(std::string_view Text) : text_(Text) {}

    void SkipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n'))
            ++pos_;
    }
    bool Take(std::string_view Literal) {
        SkipSpace();
        if (text_.substr(pos_, Literal.size()) != Literal) return false;
        pos_ += Literal.size();
        return true;
    }
    bool Peek(std::string_view Literal) {
        SkipSpace();
        return text_.substr(pos_, Literal.size()) == Literal;
    }
    // name="value" pairs up to the end of the start tag; returns false on bad syntax.
    bool Attributes(std::string* NameValue, std::string* ReturnType, bool* SelfClosing) {
        for (;;) {
            SkipSpace();
            if (Take("/>")) {
                *SelfClosing = true;
                return true;
            }
            if (Take(">")) {
                *SelfClosing = false;
                return true;
            }
            size_t Start = pos_;
            while (pos_ < text_.size() && text_[pos_] != '=' && text_[pos_] != ' ' && text_[pos_] != '>') ++pos_;
            std::string_view Key = text_.substr(Start, pos_ - Start);
            if (Key.empty() || !Take("=")) return false;
            SkipSpace();
            if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) return false;
            char Quote = text_[pos_++];
            size_t End = text_.find(Quote, pos_);
            if (End == std::string_view::npos) return false;
            std::optional<std::string> Value = UnescapeXml(text_.substr(pos_, End - pos_));
            if (!Value) return false;
            pos_ = End + 1;
            if (Key == "name") *NameValue = *Value;
            if (Key == "returntype") *ReturnType = *Value;
        }
    }
    // Character data up to the next '<', unescaped.
    std::optional<std::string> Text() {
        size_t End = text_.find('<', pos_);
        if (End == std::string_view::npos) return std::nullopt;
        auto Value = UnescapeXml(text_.substr(pos_, End - pos_));
        pos_ = End;
        return Value;
    }
    bool AtEnd() {
        SkipSpace();
        return pos_ >= text_.size();
    }

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

std::optional<InvokeRequest> ParseInvoke(std::string_view Xml) {
    XmlCursor C(Xml);
    InvokeRequest Request;
    bool SelfClosing = false;
    if (!C.Take("<invoke") || !C.Attributes(&Request.Name, &Request.ReturnType, &SelfClosing)) return std::nullopt;
    if (Request.Name.empty()) return std::nullopt;
    if (SelfClosing) return C.AtEnd() ? std::optional(Request) : std::nullopt;
    if (C.Take("<arguments/>")) {
    } else if (C.Take("<arguments>")) {
        while (!C.Take("</arguments>")) {
            InvokeArgument Argument;
            if (C.Take("<true/>"))
                Argument.Type = InvokeArgument::Kind::True;
            else if (C.Take("<false/>"))
                Argument.Type = InvokeArgument::Kind::False;
            else if (C.Take("<null/>"))
                Argument.Type = InvokeArgument::Kind::Null;
            else if (C.Take("<undefined/>"))
                Argument.Type = InvokeArgument::Kind::Undefined;
            else if (C.Take("<string/>"))
                Argument.Type = InvokeArgument::Kind::String;
            else {
                bool IsString = C.Take("<string>");
                if (!IsString && !C.Take("<number>")) return std::nullopt;
                auto Text = C.Text();
                if (!Text || !C.Take(IsString ? "</string>" : "</number>")) return std::nullopt;
                Argument.Type = IsString ? InvokeArgument::Kind::String : InvokeArgument::Kind::Number;
                Argument.Text = std::move(*Text);
            }
            Request.Arguments.push_back(std::move(Argument));
        }
    }
    if (!C.Take("</invoke>") || !C.AtEnd()) return std::nullopt;
    return Request;
}

}  // namespace tessaly::swf
