/*
 * Applies the player's limits to the document's numbers in a single pass that cannot fail.
 */
#include "package/form_rules.h"

#include <algorithm>

namespace tessaly::package {

FormValues LimitFormValues(const FormNumbers& Numbers, ScreenSize Screen) {
    FormValues Values;
    Values.State = static_cast<uint8_t>(Numbers.State);
    Values.Width = std::min(Numbers.Width, Screen.Width);
    Values.Height = std::min(Numbers.Height, Screen.Height);
    // Alpha 20 becomes 128; Alpha 300 passes the max unchanged and the cast keeps 44.
    Values.Alpha = static_cast<uint8_t>(std::max(Numbers.Alpha, kMinFormAlpha));
    return Values;
}

}  // namespace tessaly::package
