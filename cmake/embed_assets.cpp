// Build tool: compresses every file of the built page with Brotli into a C++ source
// holding the asset table, sorted by path, and the entry script's SHA-256 source form.
//   embed_assets <dist-dir> <output.cpp>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string brotli(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[128];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: embed_assets <dist-dir> <output.cpp>\n", stderr);
    return 2;
  }
  try {
    fs::path dist = argv[1];
    std::vector<std::pair<std::string, fs::path>> files;
    for (auto& e : fs::recursive_directory_iterator(dist)) {
      if (!e.is_regular_file()) continue;
      files.emplace_back("/" + fs::relative(e.path(), dist).generic_string(), e.path());
    }
    std::sort(files.begin(), files.end());
    auto index = std::find_if(files.begin(), files.end(), [](auto& f) { return f.first == "/index.html"; });
    if (index == files.end()) throw std::runtime_error("no index.html in " + dist.string());

    std::smatch m;
    std::string entry = read_all(index->second);
    std::string script_hash;
    if (std::regex_search(entry, m, std::regex("<script[^>]*\\ssrc=\"([^\"]+)\""))) {
      fs::path script = dist / m[1].str().substr(m[1].str().starts_with("/") ? 1 : 0);
      script_hash = sha256_source(read_all(script));
    }

    std::ostringstream out;
    out << "// Generated from the built page; do not edit.\n#include \"shell/assets.hpp\"\n\n"
           "namespace vx::shell {\nnamespace {\n";
    for (size_t i = 0; i < files.size(); ++i) {
      std::string packed = brotli(read_all(files[i].second));
      out << "const unsigned char k" << i << "[] = {";
      for (size_t j = 0; j < packed.size(); ++j) {
        if (j % 24 == 0) out << "\n";
        out << static_cast<unsigned>(static_cast<unsigned char>(packed[j])) << ',';
      }
      out << "};\n";
    }
    out << "const Asset kTable[] = {\n";
    for (size_t i = 0; i < files.size(); ++i) {
      out << "  {" << c_string(files[i].first) << ", {reinterpret_cast<const char*>(k" << i << "), sizeof k" << i
          << "}, " << fs::file_size(files[i].second) << "u},\n";
    }
    out << "};\n} // namespace\n\nstd::span<const Asset> asset_table() { return kTable; }\n"
        << "std::string_view entry_script_hash() { return " << c_string(script_hash) << "; }\n\n"
        << "} // namespace vx::shell\n";

    std::string text = out.str();
    if (fs::exists(argv[2]) && read_all(argv[2]) == text) return 0;  // keep the object file fresh
    std::ofstream(argv[2], std::ios::binary) << text;
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "embed_assets: %s\n", e.what());
    return 1;
  }
}
