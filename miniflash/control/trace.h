// The trace that tests read to see what the control received and did. When
// the environment variable MINIFLASH_TRACE names a file, every notable event
// appends one line to it, UTF-8:
//
//     <kind> [<name>] [<key>=<value>]...
//
// Values are percent-escaped: space, tab, CR, LF, '%' and '=' become %20,
// %09, %0D, %0A, %25 and %3D; nothing else changes. The kinds:
//
//   request   layer= url=                        an address is fetched
//   response  layer= code=                       HTTP response code (IHttpNegotiate)
//   received  layer= bytes= hash= result= url=   end of a download; hash is FNV-1a (8 hex digits)
//   movie     layer= state= frames= error= as3=  a movie was read (complete, partial, invalid);
//                                                as3=1 when it declares ActionScript 3
//   event     ReadyStateChange state=  | Progress percent=  | FSCommand command= args=
//             | FlashCall request=               an event fired to the sinks
//   external  name= result=                      a built-in external call (CallFunction)
//   return    value=                             SetReturnValue
//   ambient   dispid= value=                     an ambient property read from the site
//   geturl    url= target=                       a GetURL that is neither FSCommand nor _levelN
//   command   id=                                a context-menu or accelerator command ran
//   button    layer= depth= event=               a button changed: over, out, press, release,
//                                                release-outside, drag-out, drag-over, focus, blur
//   trace     message=                           the movie's Trace action
//   halted    layer= reason=                     a layer went beyond one of the stage's budgets and was halted
//   stopped   reason=                            the control stopped the whole movie (levels loaded too fast)
//   bitmap    id= decoder= result=               a JPEG bitmap handed to the system's decoder
//   api       <Function> ...                     one of the 24 system functions that the
//                                                player intercepts, as the control used it
#pragma once

#include <string>
#include <string_view>

namespace miniflash {

class TraceLine {
  public:
    explicit TraceLine(std::string_view Kind, std::string_view Name = {});
    ~TraceLine();  // writes the line
    TraceLine(const TraceLine&) = delete;
    TraceLine& operator=(const TraceLine&) = delete;

    TraceLine& operator()(std::string_view Key, std::string_view Value);
    TraceLine& operator()(std::string_view Key, std::wstring_view Value);
    TraceLine& operator()(std::string_view Key, long long Value);
    TraceLine& Hex(std::string_view Key, unsigned long long Value);

  private:
    bool enabled_;
    std::string line_;
};

std::string ToUtf8(std::wstring_view Text);
std::wstring FromUtf8(std::string_view Text);

}  // namespace miniflash
