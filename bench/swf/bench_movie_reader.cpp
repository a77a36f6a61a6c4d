// The movie reader on its own: movies of 5, 16, 32 and 64 MiB whose bulk is
// in their first frame, plain and compressed, fed in the chunks the player's
// streaming threads deliver, against copying the same chunks (what the
// download does with them anyway). A cost linear in the movie's size shows
// as the same time per MiB at every size. For the 5 MiB movie also the read
// from the start at every chunk, until the first frame is whole, that the
// control did before.
//
//   bench_movie_reader
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../clock.h"
#include "package/package.h"
#include "swf/movie_reader.h"
#include "swf/swf.h"
#include "swf/writer.h"

namespace {

using namespace tessaly;
using bench::Seconds;

constexpr int kRuns = 3;
constexpr size_t kChunk = TContentProviderThread::kChunkSize;

// A movie whose uncompressed length is Size: a data tag (DefineBinaryData)
// with the bulk, then a rectangle placed and the first frame shown.
std::vector<uint8_t> BulkMovie(size_t Size, bool Compressed) {
    auto Write = [](size_t Padding) {
        swf::MovieWriter Movie(800, 600, 12);
        std::vector<uint8_t> Data(Padding + 6);
        uint32_t State = 11;
        // Bytes that repeat a little, so that the compressed form is smaller but not trivial.
        for (size_t I = 6; I < Data.size(); ++I) {
            State = State * 1103515245u + 12345u;
            Data[I] = static_cast<uint8_t>((State >> 16) & 0x3F);
        }
        Data[0] = 100;
        Movie.RawTag(87, Data);
        Movie.Place(Movie.DefineRectangle(20, 80, 760, 450, {10, 200, 90, 255}), 1);
        Movie.ShowFrame();
        return Movie;
    };
    const size_t Bare = Write(100).Finish(false).size() - 100;
    const std::vector<uint8_t> Plain = Write(Size - Bare).Finish(false);
    if (Plain.size() != Size) std::printf("  (the movie came out at %zu bytes, not %zu)\n", Plain.size(), Size);
    return Compressed ? Write(Size - Bare).Finish(true) : Plain;
}

double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

// Copies the movie chunk by chunk into a growing buffer, as a download does,
// and with Read feeds each chunk to a movie reader; seconds.
double Stream(const std::vector<uint8_t>& File, bool Read, swf::Movie& Out) {
    return Seconds([&] {
        std::vector<uint8_t> Received;
        swf::MovieReader Reader;
        Out = {};
        for (size_t At = 0; At < File.size(); At += kChunk) {
            const size_t Take = std::min(kChunk, File.size() - At);
            Received.insert(Received.end(), File.begin() + static_cast<std::ptrdiff_t>(At),
                            File.begin() + static_cast<std::ptrdiff_t>(At + Take));
            if (Read) Reader.Feed(std::span(Received).subspan(At), Out);
        }
        if (Read) Reader.End(Out);
    });
}

// The read from the start at every chunk until the first frame is whole.
double ReadAgainAtEveryChunk(const std::vector<uint8_t>& File) {
    return Seconds([&] {
        std::vector<uint8_t> Received;
        for (size_t At = 0; At < File.size(); At += kChunk) {
            const size_t Take = std::min(kChunk, File.size() - At);
            Received.insert(Received.end(), File.begin() + static_cast<std::ptrdiff_t>(At),
                            File.begin() + static_cast<std::ptrdiff_t>(At + Take));
            if (!swf::ReadMovie(Received).Frames.empty()) break;
        }
    });
}

}  // namespace

int main() {
    std::printf("movie reader: a movie fed in chunks of %zu bytes, median of %d runs\n", kChunk, kRuns);
    for (const bool Compressed : {false, true}) {
        double PerMiB5 = 0;
        for (const size_t MiB : {size_t{5}, size_t{16}, size_t{32}, size_t{64}}) {
            const std::vector<uint8_t> File = BulkMovie(std::min<size_t>(MiB << 20, swf::kMaxMovieBytes), Compressed);
            std::vector<double> Reads, Copies;
            swf::Movie Movie;
            for (int Run = 0; Run < kRuns; ++Run) {
                Copies.push_back(Stream(File, false, Movie));
                Reads.push_back(Stream(File, true, Movie));
            }
            if (Movie.State != swf::Status::Complete || Movie.Frames.size() != 1) {
                std::printf("  %zu MiB: the movie was not read whole (%s)\n", MiB, Movie.Error.c_str());
                continue;
            }
            const double Read = Median(Reads) * 1000, Copy = Median(Copies) * 1000;
            const double PerMiB = (Read - Copy) / static_cast<double>(MiB);
            if (MiB == 5) PerMiB5 = PerMiB;
            std::printf(
                "  %s %2zu MiB (%5zu chunks): read %8.1f ms, copy alone %7.1f ms; reading %6.2f ms per MiB"
                " (against 5 MiB's: %.2f)\n",
                Compressed ? "CWS" : "FWS", MiB, (File.size() + kChunk - 1) / kChunk, Read, Copy, PerMiB,
                PerMiB5 > 0 ? PerMiB / PerMiB5 : 0.0);
            if (MiB == 5) {
                std::vector<double> Again;
                for (int Run = 0; Run < kRuns; ++Run) Again.push_back(ReadAgainAtEveryChunk(File));
                std::printf(
                    "      read from the start at every chunk until the first frame: %8.1f ms = %.1f x the "
                    "read as it arrives\n",
                    Median(Again) * 1000, Median(Again) * 1000 / Read);
            }
        }
    }
    return 0;
}
