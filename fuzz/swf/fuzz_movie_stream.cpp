// Feeds arbitrary bytes to the movie reader as a download brings them, in
// chunks of varied sizes, and checks that the movie it reads equals the one
// read from the whole file: after every byte has come, and once the
// download has ended.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "swf/movie_reader.h"
#include "swf/swf.h"

namespace {

using tessaly::swf::Movie;

// The chunk sizes come from the input's own hash, so that a corpus of movies
// stays a corpus of movies and each input is cut its own way.
class ChunkSizes {
  public:
    explicit ChunkSizes(std::span<const uint8_t> Bytes) : state_(tessaly::swf::Fnv1a(Bytes) | 1u) {}
    // One byte up to several thousand, the small sizes more often.
    size_t Next() {
        state_ = state_ * 1103515245u + 12345u;
        const uint32_t Draw = state_ >> 8;
        return 1 + (Draw % (size_t{1} << (Draw % 13)));
    }

  private:
    uint32_t state_;
};

void Check(bool Holds) {
    if (!Holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::span<const uint8_t> Bytes(Data, Size);
    tessaly::swf::MovieReader Reader;
    Movie Streamed;
    ChunkSizes Chunks(Bytes);
    for (size_t At = 0; At < Size;) {
        const size_t Take = std::min(Chunks.Next(), Size - At);
        Reader.Feed(Bytes.subspan(At, Take), Streamed);
        At += Take;
    }
    Check(Reader.BytesRead() == Size);
    Check(Streamed == tessaly::swf::ReadMovie(Bytes));
    Reader.End(Streamed);
    Check(Streamed == tessaly::swf::ReadMovie(Bytes, true));
    return 0;
}
