// A zlib stream inflated as its bytes arrive, into at most a given number of
// bytes: the one inflation of movie bodies and bitmap data. Portable.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tessaly::swf {

class Inflater {
  public:
    enum class State {
        Running,  // more input may follow
        Whole,    // the stream ended and its checksum held; later input is ignored
        Refused,  // damaged, a wrong checksum, or more than the limit; Problem() says which
    };
    enum class Problem { None, Damaged, WrongChecksum, TooLong };

    // Output beyond Limit bytes refuses the stream: what a stream declares
    // never makes the reader reserve memory on its own.
    explicit Inflater(uint64_t Limit);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates the bytes that follow those given before, appending what they
    // give to Out; once the stream is Whole or Refused, input is ignored.
    State Feed(std::span<const uint8_t> More, std::vector<uint8_t>& Out);

    State Current() const { return state_; }
    Problem Why() const { return problem_; }
    const std::string& Detail() const { return detail_; }  // zlib's own words for damaged data
    uint64_t Produced() const { return produced_; }

  private:
    struct Stream;  // the z_stream, kept out of this header
    void Refuse(Problem Reason, std::string Words = {});
    // One call of inflate on the input in place; false when it can go no further.
    bool Step(std::vector<uint8_t>& Out);

    std::unique_ptr<Stream> stream_;
    uint64_t limit_;
    uint64_t produced_ = 0;
    State state_ = State::Running;
    Problem problem_ = Problem::None;
    std::string detail_;
};

}  // namespace tessaly::swf
