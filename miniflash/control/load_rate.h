// The budget of levels that a movie's own actions may load: at most
// kMaxLevelLoadsPerSecond within any one second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace miniflash {

// Enough for a catalog that loads a page into a level at every frame of a
// fast movie; a movie that loads itself into level after level reaches it
// within a second or two, long before its copies fill the memory.
constexpr size_t kMaxLevelLoadsPerSecond = 100;
constexpr uint64_t kLoadRateWindowMs = 1000;

class LoadRate {
  public:
    // Counts a load at NowMs (a millisecond clock that never goes back).
    // False, counting nothing, when the second before NowMs already holds
    // kMaxLevelLoadsPerSecond loads.
    bool Admit(uint64_t NowMs) {
        while (!recent_.empty() && NowMs - recent_.front() >= kLoadRateWindowMs) recent_.pop_front();
        if (recent_.size() >= kMaxLevelLoadsPerSecond) return false;
        recent_.push_back(NowMs);
        return true;
    }
    void Reset() { recent_.clear(); }

  private:
    std::deque<uint64_t> recent_;  // times of the loads within the last second, oldest first
};

}  // namespace miniflash
