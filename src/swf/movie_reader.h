// The movie reader: a movie read as its bytes arrive, each byte once. The
// whole-movie read (ReadMovie) is this reader given every byte at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "swf/swf.h"
#include "swf/tag_reading.h"

namespace tessaly::swf {

class Inflater;

// Reads a movie into a Movie that grows as its bytes arrive: a compressed
// body is inflated as it comes, each tag is read as soon as its last byte is
// there, and what was read is never read again. Only the start of a tag still
// arriving is kept, so the cost of a movie is linear in its size.
class MovieReader {
  public:
    MovieReader();
    ~MovieReader();
    MovieReader(MovieReader&&) noexcept;
    MovieReader& operator=(MovieReader&&) noexcept;

    // Reads the bytes that follow those given before into Into, which is the
    // same movie at every call. Into.State says how far it got: Partial while
    // more is needed, Complete once the movie is whole (its End tag, every
    // declared byte and for CWS the zlib checksum), Invalid once it cannot be;
    // after that, bytes are only counted.
    void Feed(std::span<const uint8_t> More, Movie& Into);
    // The download is over: a movie that is not whole becomes Invalid with its reason.
    void End(Movie& Into);
    // The bytes of the file given so far.
    uint64_t BytesRead() const { return received_; }

  private:
    enum class Phase { Signature, Header, Tags, AfterEnd, Done };
    void ReadSignature(Movie& M);
    void TakeBody(std::span<const uint8_t> More);
    void ReadHeader(Movie& M);
    void ReadTags(Movie& M);
    void Settle(Movie& M);
    void Refuse(Movie& M, std::string Why);
    bool BodyWhole() const;
    bool BodyOver() const;  // no more body bytes will come: whole, refused, or the download ended

    Phase phase_ = Phase::Signature;
    uint64_t received_ = 0;
    std::array<uint8_t, 8> head_{};  // signature, version and declared length
    size_t headSize_ = 0;
    uint32_t declared_ = 0;  // the file's length its header declares
    uint64_t bodyRead_ = 0;  // bytes after the first eight taken, uncompressed
    std::unique_ptr<Inflater> inflater_;
    std::string bodyProblem_;  // why the body can never be whole
    bool ended_ = false;
    std::vector<uint8_t> pending_;  // uncompressed bytes not yet read: the start of a tag still arriving
    TimelineState timeline_;
};

}  // namespace tessaly::swf
