// Writes the movie-scan fuzz target's seeds: one movie with each kind of code
// the scan reads (GetURL, a constant pool, pushes, ActionScript 3 strings, a
// clip event),
// uncompressed and compressed, so that no binary file is kept with the sources.
//   make_movie_seed <fws file> <cws file>
#include <cstdio>
#include <string>
#include <vector>

#include "swf/writer.h"

namespace {

void Put(std::vector<uint8_t>& Out, const std::string& Text) {
    Out.insert(Out.end(), Text.begin(), Text.end());
    Out.push_back(0);
}

std::vector<uint8_t> Movie(bool Compressed) {
    tessaly::swf::MovieWriter Writer(100, 100, 12);
    Writer.GetUrl("Page2.swf", "_level1");
    std::vector<uint8_t> Code = {0x88, 0, 0, 2, 0};
    Put(Code, "pool.xml");
    Put(Code, "http://localhost/a.swf");
    Code[1] = static_cast<uint8_t>(Code.size() - 3);
    const size_t Push = Code.size();
    Code.insert(Code.end(), {0x96, 0, 0, 0});
    Put(Code, "pushed.jpg");
    Code.insert(Code.end(), {8, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0});
    Code[Push + 1] = static_cast<uint8_t>(Code.size() - Push - 3);
    Code.push_back(0);
    Writer.RawTag(12, Code);
    std::vector<uint8_t> Abc = {16, 0, 46, 0, 2, 5, 1, 1, 3};
    Abc.push_back(8);
    for (char C : std::string("data.xml")) Abc.push_back(static_cast<uint8_t>(C));
    Abc.push_back(3);
    for (char C : std::string("abc")) Abc.push_back(static_cast<uint8_t>(C));
    Writer.RawTag(72, Abc);
    // A placement with one clip event that pushes a name.
    std::vector<uint8_t> Place = {0x86, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 14, 0, 0, 0, 0x96, 10, 0, 0};
    Put(Place, "clip.swf");
    Place.insert(Place.end(), {0, 0, 0, 0, 0});
    Writer.RawTag(26, Place);
    Writer.ShowFrame();
    return Writer.Finish(Compressed);
}

bool Write(const char* Path, const std::vector<uint8_t>& Bytes) {
    FILE* File = std::fopen(Path, "wb");
    if (File == nullptr) return false;
    const bool Ok = std::fwrite(Bytes.data(), 1, Bytes.size(), File) == Bytes.size();
    return std::fclose(File) == 0 && Ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_movie_seed <fws file> <cws file>\n");
        return 2;
    }
    return Write(argv[1], Movie(false)) && Write(argv[2], Movie(true)) ? 0 : 1;
}
