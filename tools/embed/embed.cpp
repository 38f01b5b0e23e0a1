// Turns resource files into C++ byte arrays, so that the deliverables carry
// their model, fonts and pictures and read nothing from disk at run time.
// usage: embed HEADER SOURCE NAMESPACE [SYMBOL PATH]...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4 || (argc - 4) % 2 != 0) {
        std::fprintf(stderr, "usage: embed HEADER SOURCE NAMESPACE [SYMBOL PATH]...\n");
        return 2;
    }
    const std::string ns = argv[3];
    std::ofstream header(argv[1]);
    std::ofstream source(argv[2]);
    header << "#pragma once\n#include <span>\n\nnamespace " << ns << " {\n";
    source << "#include <span>\n\nnamespace " << ns << " {\n";
    for (int i = 4; i < argc; i += 2) {
        const std::string symbol = argv[i];
        std::ifstream in(argv[i + 1], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "embed: cannot read %s\n", argv[i + 1]);
            return 1;
        }
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
        header << "std::span<const unsigned char> " << symbol << "();\n";
        source << "namespace {\nalignas(16) const unsigned char " << symbol << "_bytes[] = {";
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            source << (k % 24 == 0 ? "\n" : "") << static_cast<unsigned>(bytes[k]) << ',';
        }
        // A trailing zero keeps empty files legal and lets text resources be read as C strings.
        source << "0};\n}\nstd::span<const unsigned char> " << symbol << "() { return {"
               << symbol << "_bytes, " << bytes.size() << "}; }\n";
    }
    header << "}\n";
    source << "}\n";
    return header && source ? 0 : 1;
}
