#include "swf/movie_reader.h"

#include <algorithm>
#include <cstring>

#include "base/little_endian.h"
#include "swf/inflater.h"
#include "swf/tags.h"

namespace tessaly::swf {
namespace {

bool IsSignature(std::span<const uint8_t> Head) {
    return Head.size() >= 3 && (Head[0] == 'F' || Head[0] == 'C') && Head[1] == 'W' && Head[2] == 'S';
}

// Why a compressed body of a movie declaring Declared bytes (its header's
// eight included) can never be whole; empty while it may still be.
std::string BodyProblem(const Inflater& Body, uint32_t Declared) {
    const uint64_t Out = Body.Produced() + 8;
    switch (Body.Why()) {
        case Inflater::Problem::Damaged:
            return "the compressed body is damaged (" + Body.Detail() + ")";
        case Inflater::Problem::WrongChecksum:
            return "the compressed body's checksum is wrong";
        case Inflater::Problem::TooLong:
            return "the compressed body holds more than the " + std::to_string(Declared) + " bytes its header declares";
        case Inflater::Problem::None:
            break;
    }
    if (Body.Current() == Inflater::State::Whole && Out < Declared)
        return "the compressed body ends after " + std::to_string(Out) + " of the " + std::to_string(Declared) +
               " bytes its header declares";
    return {};
}

// Why the tags stop at the start of Rest when no byte will follow.
std::string WhyTagsStop(std::span<const uint8_t> Rest) {
    Reader R(Rest);
    auto H = NextTag(R);
    if (H) return "tag " + std::to_string(H->Code) + " runs past the end of the movie";
    return R.AtEnd() ? "the movie ends without its End tag" : "truncated tag header";
}

}  // namespace

MovieReader::MovieReader() = default;
MovieReader::~MovieReader() = default;
MovieReader::MovieReader(MovieReader&&) noexcept = default;
MovieReader& MovieReader::operator=(MovieReader&&) noexcept = default;

void MovieReader::Feed(std::span<const uint8_t> More, Movie& Into) {
    received_ += More.size();
    if (phase_ == Phase::Done) return;
    const size_t ForHead = std::min(head_.size() - headSize_, More.size());
    std::copy_n(More.begin(), ForHead, head_.begin() + static_cast<std::ptrdiff_t>(headSize_));
    headSize_ += ForHead;
    More = More.subspan(ForHead);
    if (phase_ == Phase::Signature) {
        ReadSignature(Into);
        if (phase_ == Phase::Signature || phase_ == Phase::Done) return;
    }
    TakeBody(More);
    if (phase_ == Phase::Header) ReadHeader(Into);
    if (phase_ == Phase::Tags) ReadTags(Into);
    Settle(Into);
}

void MovieReader::End(Movie& Into) {
    if (phase_ == Phase::Done) return;
    ended_ = true;
    if (headSize_ < 3)
        Refuse(Into, headSize_ == 0 ? "the movie is empty" : "not a Flash movie (no FWS or CWS signature)");
    else if (headSize_ < head_.size())
        Refuse(Into, "the movie is cut short inside its header");
    else if (phase_ == Phase::Header)
        ReadHeader(Into);
    else if (bodyRead_ + 8 < declared_)
        Refuse(Into, "the movie is cut short: " + std::to_string(bodyRead_ + 8) + " of the " +
                         std::to_string(declared_) + " bytes its header declares");
    else
        Refuse(Into, "the compressed movie is cut short before its checksum");
}

void MovieReader::ReadSignature(Movie& M) {
    M.State = Status::Partial;
    if (headSize_ < 3) return;
    if (!IsSignature(head_)) return Refuse(M, "not a Flash movie (no FWS or CWS signature)");
    if (headSize_ < head_.size()) return;
    M.Head.Compressed = head_[0] == 'C';
    M.Head.Version = head_[3];
    M.Head.FileLength = declared_ = LoadLE32(head_.data() + 4);
    if (declared_ < 8) return Refuse(M, "declared movie length shorter than its header");
    // Refused here, the rest of a movie too large is only counted as it arrives.
    if (declared_ > kMaxMovieBytes) return Refuse(M, "movie larger than " + std::to_string(kMaxMovieBytes) + " bytes");
    if (M.Head.Compressed) inflater_ = std::make_unique<Inflater>(declared_ - 8u);
    phase_ = Phase::Header;
}

// The body's bytes, inflated when compressed, go to the pending bytes; after
// the End tag they are only counted, to tell whether the movie is whole.
void MovieReader::TakeBody(std::span<const uint8_t> More) {
    if (inflater_) {
        inflater_->Feed(More, pending_);
        bodyRead_ = inflater_->Produced();
        bodyProblem_ = BodyProblem(*inflater_, declared_);
    } else {
        const size_t Take = static_cast<size_t>(std::min<uint64_t>(More.size(), declared_ - 8u - bodyRead_));
        if (phase_ != Phase::AfterEnd) pending_.insert(pending_.end(), More.begin(), More.begin() + Take);
        bodyRead_ += Take;
    }
    if (phase_ == Phase::AfterEnd) pending_.clear();
}

bool MovieReader::BodyWhole() const {
    return inflater_ ? inflater_->Current() == Inflater::State::Whole && bodyProblem_.empty()
                     : bodyRead_ + 8 == declared_;
}

bool MovieReader::BodyOver() const { return ended_ || BodyWhole() || !bodyProblem_.empty(); }

// The stage rectangle, the frame rate and the frame count.
void MovieReader::ReadHeader(Movie& M) {
    Reader R(pending_);
    try {
        M.Head.FrameSize = R.ReadRect();
        M.Head.FrameRate = R.U16() / 256.0;
        M.Head.FrameCount = R.U16();
    } catch (const ParseError& Error) {
        if (BodyOver()) Refuse(M, bodyProblem_.empty() ? "movie header: " + Error.Message : bodyProblem_);
        return;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(R.Position()));
    phase_ = Phase::Tags;
}

// Reads every tag whose bytes are all there; the start of the next one stays pending.
void MovieReader::ReadTags(Movie& M) {
    Reader R(pending_);
    size_t Used = 0;
    try {
        while (auto H = NextTag(R)) {
            if (H->Length > R.Remaining()) break;
            const auto Body = R.Bytes(H->Length);
            Used = R.Position();
            ++M.TagCount;
            if (H->Code == kTagEnd) {
                phase_ = Phase::AfterEnd;
                pending_.clear();
                return;
            }
            ReadMovieTag(H->Code, Body, timeline_, M);
        }
    } catch (const ParseError& Error) {
        return Refuse(M, "tag " + std::to_string(M.TagCount) + ": " + Error.Message);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(Used));
}

// What the movie's state is once the bytes given so far have been read.
void MovieReader::Settle(Movie& M) {
    if (phase_ == Phase::Done) return;
    // The tags before a damaged part stay read; the damage decides the state.
    if (!bodyProblem_.empty()) return Refuse(M, bodyProblem_);
    M.State = Status::Partial;
    if (!BodyWhole()) return;
    if (phase_ == Phase::Tags) return Refuse(M, WhyTagsStop(pending_));
    if (phase_ != Phase::AfterEnd) return;
    if (M.Frames.empty()) return Refuse(M, "the movie has no complete frame");
    M.State = Status::Complete;
    phase_ = Phase::Done;
    pending_ = {};
    timeline_ = {};
    inflater_.reset();
}

void MovieReader::Refuse(Movie& M, std::string Why) {
    M.State = Status::Invalid;
    M.Error = std::move(Why);
    phase_ = Phase::Done;
    pending_ = {};
    timeline_ = {};
    inflater_.reset();
}

// ---- The whole movie at once ----

Movie ReadMovie(std::span<const uint8_t> Bytes, bool Ended) {
    Movie M;
    MovieReader Whole;
    Whole.Feed(Bytes, M);
    if (Ended) Whole.End(M);
    return M;
}

std::vector<uint8_t> Uncompress(std::span<const uint8_t> Bytes, bool* Complete, std::string* Error) {
    if (Complete) *Complete = false;
    if (Error) Error->clear();
    if (Bytes.size() < 8 || !IsSignature(Bytes)) return {};
    const uint32_t FileLength = LoadLE32(Bytes.data() + 4);
    const uint32_t Wanted = std::min(FileLength, kMaxMovieBytes);
    if (Bytes[0] == 'F') {
        const size_t Take = std::min<size_t>(Bytes.size(), Wanted);
        if (Complete) *Complete = Bytes.size() >= FileLength;
        return {Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(Take)};
    }
    std::vector<uint8_t> Out(Bytes.begin(), Bytes.begin() + 8);
    Out[0] = 'F';
    if (Wanted <= 8) return Out;
    Inflater Body(Wanted - 8u);
    Body.Feed(Bytes.subspan(8), Out);
    const std::string Problem = BodyProblem(Body, Wanted);
    if (Complete) *Complete = Body.Current() == Inflater::State::Whole && Problem.empty();
    if (Error) *Error = Problem;
    return Out;
}

}  // namespace tessaly::swf
