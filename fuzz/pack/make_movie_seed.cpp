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
    tessaly::swf::MovieWriter writer(100, 100, 12);
    writer.GetUrl("Page2.swf", "_level1");
    std::vector<uint8_t> code = {0x88, 0, 0, 2, 0};
    Put(code, "pool.xml");
    Put(code, "http://localhost/a.swf");
    code[1] = static_cast<uint8_t>(code.size() - 3);
    const size_t push = code.size();
    code.insert(code.end(), {0x96, 0, 0, 0});
    Put(code, "pushed.jpg");
    code.insert(code.end(), {8, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0});
    code[push + 1] = static_cast<uint8_t>(code.size() - push - 3);
    code.push_back(0);
    writer.RawTag(12, code);
    std::vector<uint8_t> abc = {16, 0, 46, 0, 2, 5, 1, 1, 3};
    abc.push_back(8);
    for (char c : std::string("data.xml")) abc.push_back(static_cast<uint8_t>(c));
    abc.push_back(3);
    for (char c : std::string("abc")) abc.push_back(static_cast<uint8_t>(c));
    writer.RawTag(72, abc);
    // A placement with one clip event that pushes a name.
    std::vector<uint8_t> place = {0x86, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 14, 0, 0, 0, 0x96, 10, 0, 0};
    Put(place, "clip.swf");
    place.insert(place.end(), {0, 0, 0, 0, 0});
    writer.RawTag(26, place);
    writer.ShowFrame();
    return writer.Finish(Compressed);
}

bool Write(const char* Path, const std::vector<uint8_t>& Bytes) {
    FILE* file = std::fopen(Path, "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(Bytes.data(), 1, Bytes.size(), file) == Bytes.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_movie_seed <fws file> <cws file>\n");
        return 2;
    }
    return Write(argv[1], Movie(false)) && Write(argv[2], Movie(true)) ? 0 : 1;
}
