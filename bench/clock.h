// The clock every benchmark measures with: seconds on the steady clock.
#pragma once

#include <chrono>
#include <functional>

namespace tessaly::bench {

inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How long Work takes, in seconds.
inline double Seconds(const std::function<void()>& Work) {
    const double Start = Now();
    Work();
    return Now() - Start;
}

}  // namespace tessaly::bench
