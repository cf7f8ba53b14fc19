/*
 * Reads input files whole and writes outputs only when their bytes differ, through a temporary
 * file that is then renamed over the target.
 */
#include "output_file.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace ctxgen {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_if_changed(const fs::path& path, std::string_view text) {
  std::error_code ec;
  // Errors from exists and file_size go to ec, so a missing target falls through to writing; the
  // size test avoids reading files that cannot match.
  if (fs::exists(path, ec) && fs::file_size(path, ec) == text.size() && read_file(path) == text)
    return;
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

}  // namespace ctxgen
