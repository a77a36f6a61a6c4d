#include "swf/inflater.h"

#include <zlib.h>

#include <algorithm>

namespace tessaly::swf {
namespace {

// Output is appended in steps of this size, so the vector grows with what
// the input gives rather than with what the stream claims.
constexpr size_t kOutputStep = 64 * 1024;
// Input is handed to zlib in pieces that its unsigned int counts can hold.
constexpr size_t kInputPiece = size_t{1} << 30;

}  // namespace

struct Inflater::Stream {
    z_stream Z{};
    bool Started = false;
    Stream() { Started = inflateInit(&Z) == Z_OK; }
    ~Stream() {
        if (Started) inflateEnd(&Z);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
};

Inflater::Inflater(uint64_t Limit) : stream_(std::make_unique<Stream>()), limit_(Limit) {
    if (!stream_->Started) Refuse(Problem::Damaged, "zlib cannot start");
}

Inflater::~Inflater() = default;

void Inflater::Refuse(Problem Reason, std::string Words) {
    state_ = State::Refused;
    problem_ = Reason;
    detail_ = std::move(Words);
    stream_.reset();
}

Inflater::State Inflater::Feed(std::span<const uint8_t> More, std::vector<uint8_t>& Out) {
    while (state_ == State::Running && !More.empty()) {
        const size_t Piece = std::min(More.size(), kInputPiece);
        stream_->Z.next_in = const_cast<Bytef*>(More.data());
        stream_->Z.avail_in = static_cast<uInt>(Piece);
        while (Step(Out)) {
        }
        More = More.subspan(Piece);  // a running stream has taken all of it
    }
    return state_;
}

bool Inflater::Step(std::vector<uint8_t>& Out) {
    z_stream& Z = stream_->Z;
    int Result = Z_OK;
    bool Full = false;
    if (produced_ < limit_) {
        const size_t Before = Out.size();
        const size_t Room = static_cast<size_t>(std::min<uint64_t>(limit_ - produced_, kOutputStep));
        Out.resize(Before + Room);
        Z.next_out = Out.data() + Before;
        Z.avail_out = static_cast<uInt>(Room);
        Result = inflate(&Z, Z_NO_FLUSH);
        Out.resize(Before + Room - Z.avail_out);
        produced_ += Room - Z.avail_out;
        Full = Z.avail_out == 0;
    } else {
        // Every allowed byte is out: the stream has to end here, checksum and all.
        uint8_t Spare[64];
        Z.next_out = Spare;
        Z.avail_out = sizeof Spare;
        Result = inflate(&Z, Z_NO_FLUSH);
        if (Z.avail_out != sizeof Spare) {
            Refuse(Problem::TooLong);
            return false;
        }
    }
    if (Result == Z_STREAM_END) {
        state_ = State::Whole;
        stream_.reset();
        return false;
    }
    if (Result != Z_OK && Result != Z_BUF_ERROR) {
        std::string Words = Z.msg ? Z.msg : "zlib error " + std::to_string(Result);
        if (Words == "incorrect data check")
            Refuse(Problem::WrongChecksum);
        else
            Refuse(Problem::Damaged, std::move(Words));
        return false;
    }
    // zlib stops on a full output or on used-up input; only a full output goes on.
    return Result == Z_OK && Full;
}

}  // namespace tessaly::swf
