/*
 * Guesses a MIME type for a body, first from known byte signatures near its start and then from
 * the request path's extension. Each is_* predicate checks fixed bytes at fixed offsets through
 * at, at_any and contains, and checks the length before any direct indexing, so short input fails
 * a test instead of being read past its end. kSignatures holds the predicates in priority order,
 * and sniff_mime_type returns the type of the first one that matches. choose_mime_type skips
 * sniffing for ".svg" paths and falls back to the extension table only when nothing matched.
 */
#include "framework/context/mime_type.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace vemo::context {
namespace {

using Bytes = std::span<const std::uint8_t>;

// `literal` at `offset` (a string literal; embedded NULs count through its size).
template <std::size_t N>
bool at(Bytes b, std::size_t offset, const char (&literal)[N]) {
  // N counts the literal's terminating NUL, and len drops it: "PE\0\0" has N = 5, so 4 bytes are
  // compared, including both embedded zeros.
  constexpr std::size_t len = N - 1;
  // Input shorter than offset + len is a plain mismatch, never a read past the end.
  if (b.size() < offset + len) return false;
  return std::equal(literal, literal + len, b.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}

// Each option is a string_view, so one built from a bare literal ends at its first NUL. is_coff
// passes explicit lengths for that reason.
bool at_any(Bytes b, std::size_t offset, std::initializer_list<std::string_view> options) {
  for (std::string_view o : options) {
    if (b.size() >= offset + o.size() &&
        std::equal(o.begin(), o.end(), b.begin() + static_cast<std::ptrdiff_t>(offset),
                   [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; })) {
      return true;
    }
  }
  return false;
}

// Searches only the first limit bytes, or all of b when it is shorter, so a needle further in goes
// unseen. is_mkv and is_webm look within 64 bytes, and is_ooxml within 8192.
bool contains(Bytes b, std::size_t limit, std::string_view needle) {
  const Bytes head = b.first(std::min(limit, b.size()));
  return std::search(head.begin(), head.end(), needle.begin(), needle.end(),
                     [](std::uint8_t x, char c) { return static_cast<std::uint8_t>(c) == x; }) !=
         head.end();
}

// Reads four bytes little-endian with no bounds check. The caller must keep o + 3 inside b, as
// pe_characteristics does by requiring 0x40 bytes before it reads at 0x3C.
std::uint32_t le32(Bytes b, std::size_t o) {
  return static_cast<std::uint32_t>(b[o]) | static_cast<std::uint32_t>(b[o + 1]) << 8 |
         static_cast<std::uint32_t>(b[o + 2]) << 16 | static_cast<std::uint32_t>(b[o + 3]) << 24;
}

// --- executables and code ---------------------------------------------------

// The characteristics word of a PE file, or -1 when `b` has no PE header.
long pe_characteristics(Bytes b) {
  if (!at(b, 0, "MZ") || b.size() < 0x40) return -1;
  // The value at 0x3C is taken as the offset of "PE\0\0". The characteristics word is the two
  // bytes at 22 and 23 past it, little-endian. Example: an offset of 0x80 gives b[0x96] | b[0x97]
  // << 8.
  const std::size_t pe = le32(b, 0x3C);
  // pe > b.size() is tested first so that b.size() - pe cannot wrap around.
  if (pe > b.size() || b.size() - pe < 24 || !at(b, pe, "PE\0\0")) return -1;
  return static_cast<long>(b[pe + 22]) | static_cast<long>(b[pe + 23]) << 8;
}
constexpr long kPeDll = 0x2000;

bool is_wasm(Bytes b) { return at(b, 0, "\0asm\x01\0\0\0"); }
bool is_elf(Bytes b) {
  return b.size() > 52 && at(b, 0,
                             "\x7F"
                             "ELF");
}
bool is_exe(Bytes b) {
  if (b.size() < 2 || !at(b, 0, "MZ")) return false;
  const long c = pe_characteristics(b);
  // A file starting with "MZ" but with no readable PE header still counts as an executable. Only a
  // PE with the kPeDll bit set is left for is_dll, which gives the same MIME type.
  return c < 0 || (c & kPeDll) == 0;
}
bool is_dll(Bytes b) {
  const long c = pe_characteristics(b);
  return c >= 0 && (c & kPeDll) != 0;
}
// Listed before is_mach, which accepts the same four leading bytes. A file whose byte 7 is below
// 45 falls through to is_mach.
bool is_java(Bytes b) { return b.size() >= 8 && at(b, 0, "\xCA\xFE\xBA\xBE") && b[7] >= 45; }
bool is_llvm(Bytes b) { return at(b, 0, "BC\xC0\xDE") || at(b, 0, "\xDE\xC0\x17\x0B"); }
bool is_mach(Bytes b) {
  return at_any(b, 0,
                {"\xFE\xED\xFA\xCE", "\xFE\xED\xFA\xCF", "\xCE\xFA\xED\xFE", "\xCF\xFA\xED\xFE",
                 "\xCA\xFE\xBA\xBE"});
}
bool is_dex(Bytes b) { return b.size() > 36 && at(b, 0, "dex\n") && at(b, 7, "\0"); }
bool is_dey(Bytes b) { return b.size() > 36 && at(b, 0, "dey\n") && at(b, 7, "\0"); }
bool is_der(Bytes b) { return b.size() > 4 && at(b, 0, "\x30\x82") && at(b, 4, "\x30\x82"); }
bool is_coff(Bytes b) {
  return b.size() >= 20 && at_any(b, 0,
                                  {std::string_view("\x4C\x01", 2), std::string_view("\x64\x86", 2),
                                   std::string_view("\x00\x02", 2)});
}
bool is_pem(Bytes b) { return at(b, 0, "-----BEGIN CERTIFICATE-----"); }

// --- books and containers in ZIP ---------------------------------------------

bool zip_mimetype(Bytes b, std::string_view mimetype) {
  // The first entry is an uncompressed file named "mimetype" holding the type.
  if (!at(b, 0, "PK\x03\x04") || !at(b, 30, "mimetype")) return false;
  // The name starts after the 30-byte local header, and "mimetype" is 8 bytes long, so the stored
  // text is expected at 30 + 8 = 38. Only mimetype.size() bytes are compared, so a longer stored
  // text that begins with the same text also matches.
  const std::size_t o = 38;
  return b.size() >= o + mimetype.size() &&
         std::equal(mimetype.begin(), mimetype.end(), b.begin() + o,
                    [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}
bool is_epub(Bytes b) { return zip_mimetype(b, "application/epub+zip"); }
bool is_mobi(Bytes b) { return at(b, 60, "BOOKMOBI"); }

// --- images --------------------------------------------------------------------

bool is_jpeg(Bytes b) { return at(b, 0, "\xFF\xD8\xFF"); }
bool is_jp2(Bytes b) { return at(b, 0, "\0\0\0\x0CjP  \r\n\x87\n"); }
bool is_png(Bytes b) { return at(b, 0, "\x89PNG"); }
bool is_gif(Bytes b) { return at(b, 0, "GIF8"); }
bool is_webp(Bytes b) { return b.size() >= 12 && at(b, 8, "WEBP"); }
bool is_tiff(Bytes b) { return at(b, 0, "II*\0") || at(b, 0, "MM\0*"); }
// A CR2 file also passes is_tiff, so kSignatures lists is_cr2 first; otherwise it would be
// reported as image/tiff.
bool is_cr2(Bytes b) { return is_tiff(b) && at(b, 8, "CR"); }
bool is_bmp(Bytes b) { return at(b, 0, "BM"); }
bool is_jxr(Bytes b) { return at(b, 0, "II\xBC"); }
bool is_psd(Bytes b) { return at(b, 0, "8BPS"); }
bool is_ico(Bytes b) { return at(b, 0, "\0\0\x01\0"); }

// ISO base media files: "ftyp" at 4, the major brand at 8, compatible brands
// from 16 to the end of the box.
bool ftyp_major(Bytes b, std::initializer_list<std::string_view> brands) {
  return at(b, 4, "ftyp") && at_any(b, 8, brands);
}
bool ftyp_compatible(Bytes b, std::string_view brand) {
  if (!at(b, 4, "ftyp") || b.size() < 16) return false;
  // The box size is big-endian in bytes 0 to 3. Brands are read four bytes at a time from 16 up to
  // the smaller of the box size and the data size. Example: a box size of 32 with 40 bytes of data
  // checks offsets 16, 20, 24 and 28.
  const std::size_t box = static_cast<std::size_t>(b[0]) << 24 |
                          static_cast<std::size_t>(b[1]) << 16 |
                          static_cast<std::size_t>(b[2]) << 8 | static_cast<std::size_t>(b[3]);
  const std::size_t end = std::min(b.size(), box);
  // o + 4 <= end stops a partial brand at the end of the box from being compared.
  for (std::size_t o = 16; o + 4 <= end; o += 4) {
    if (at_any(b, o, {brand})) return true;
  }
  return false;
}
bool is_avif(Bytes b) { return ftyp_major(b, {"avif", "avis"}) || ftyp_compatible(b, "avif"); }
// A HEIF major brand counts only when "avif" is not among the compatible brands. Such a file is
// left for is_avif, which comes right after is_heif in kSignatures.
bool is_heif(Bytes b) {
  return ftyp_major(
             b, {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1"}) &&
         !ftyp_compatible(b, "avif");
}
bool is_jxl(Bytes b) { return at(b, 0, "\xFF\x0A") || at(b, 0, "\0\0\0\x0CJXL \r\n\x87\n"); }
bool is_ora(Bytes b) { return zip_mimetype(b, "image/openraster"); }
bool is_djvu(Bytes b) { return at(b, 0, "AT&TFORM") && at_any(b, 12, {"DJVU", "DJVM", "DJVI"}); }

// --- video -----------------------------------------------------------------------

bool is_mp4(Bytes b) {
  return ftyp_major(b,
                    {"avc1", "dash", "iso2", "iso3", "iso4", "iso5", "iso6", "isom", "mmp4", "mp41",
                     "mp42", "mp4v", "mp71", "MSNV", "NDAS", "NDSC", "NSDC", "NDSH", "NDSM", "NDSP",
                     "NDSS", "NDXC", "NDXH", "NDXM", "NDXP", "NDXS", "F4V ", "F4P "});
}
bool is_m4v(Bytes b) { return ftyp_major(b, {"M4V ", "M4VH", "M4VP"}); }
bool is_ebml(Bytes b) { return at(b, 0, "\x1A\x45\xDF\xA3"); }
// is_mkv and is_webm both search the first 64 bytes for their doctype text. An EBML file that has
// neither matches no entry in kSignatures.
bool is_mkv(Bytes b) { return is_ebml(b) && contains(b, 64, "matroska"); }
bool is_webm(Bytes b) { return is_ebml(b) && contains(b, 64, "webm"); }
// Older QuickTime files open with a bare atom. Its 32-bit size comes first, so
// the leading byte is 0 for any atom under 16 MiB; requiring that keeps text
// such as "let wide = 1" from passing for a movie.
bool is_mov(Bytes b) {
  return ftyp_major(b, {"qt  "}) ||
         (b.size() > 7 && b[0] == 0 && at_any(b, 4, {"moov", "mdat", "wide", "free"}));
}
bool is_avi(Bytes b) { return at(b, 0, "RIFF") && at(b, 8, "AVI "); }
bool is_wmv(Bytes b) { return at(b, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9"); }
bool is_mpeg(Bytes b) {
  return b.size() > 3 && at(b, 0, "\0\0\x01") && b[3] >= 0xB0 && b[3] <= 0xBF;
}
bool is_flv(Bytes b) { return at(b, 0, "FLV\x01"); }

// --- audio -----------------------------------------------------------------------

bool is_midi(Bytes b) { return at(b, 0, "MThd"); }
bool is_mp3(Bytes b) {
  return at(b, 0, "ID3") || at_any(b, 0, {"\xFF\xFB", "\xFF\xF3", "\xFF\xF2"});
}
bool is_m4a(Bytes b) { return ftyp_major(b, {"M4A "}); }
// Must come before is_ogg, which accepts any "OggS" file; a file with "OpusHead" at 28 gets
// audio/opus.
bool is_opus(Bytes b) { return at(b, 0, "OggS") && at(b, 28, "OpusHead"); }
bool is_ogg(Bytes b) { return at(b, 0, "OggS"); }
bool is_flac(Bytes b) { return at(b, 0, "fLaC"); }
bool is_wav(Bytes b) { return at(b, 0, "RIFF") && at(b, 8, "WAVE"); }
bool is_amr(Bytes b) { return at(b, 0, "#!AMR\n"); }
bool is_aac(Bytes b) { return at_any(b, 0, {"\xFF\xF1", "\xFF\xF9"}); }
bool is_aiff(Bytes b) { return at(b, 0, "FORM") && at_any(b, 8, {"AIFF", "AIFC"}); }
bool is_dsf(Bytes b) { return at(b, 0, "DSD "); }
bool is_ape(Bytes b) { return at(b, 0, "MAC "); }

// --- fonts -------------------------------------------------------------------------

bool is_woff(Bytes b) { return at(b, 0, "wOFF\0\x01\0\0"); }
bool is_woff2(Bytes b) { return at(b, 0, "wOF2\0\x01\0\0"); }
bool is_ttf(Bytes b) { return at(b, 0, "\0\x01\0\0\0"); }
bool is_otf(Bytes b) { return at(b, 0, "OTTO\0"); }

// --- office documents ----------------------------------------------------------

bool is_ole(Bytes b) { return at(b, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"); }
// is_doc, is_xls and is_ppt rely on the OLE header at 0 plus a marker at 512. An OLE file without
// any of these markers falls through to the generic x-ole-storage entry near the end of
// kSignatures.
bool is_doc(Bytes b) {
  return at(b, 0, "\xDB\xA5\x2D\0") || (is_ole(b) && at(b, 512, "\xEC\xA5\xC1\0"));
}
bool is_xls(Bytes b) {
  // b.size() > 517 must be checked before the direct read of b[516].
  return is_ole(b) && (at(b, 512, "\x09\x08\x10\0\0\x06\x05\0") ||
                       (at(b, 512, "\xFD\xFF\xFF\xFF") && b.size() > 517 &&
                        (b[516] == 0x10 || b[516] == 0x1F || b[516] == 0x22 || b[516] == 0x23 ||
                         b[516] == 0x28 || b[516] == 0x29)));
}
bool is_ppt(Bytes b) {
  // at(b, 517, ...) needs at least 520 bytes. Because && evaluates left to right, that test puts
  // the later b[516] reads in range, so it must stay in front of them.
  return is_ole(b) && (at(b, 512, "\0\x6E\x1E\xF0") || at(b, 512, "\x0F\0\xE8\x03") ||
                       at(b, 512, "\xA0\x46\x1D\xF0") ||
                       (at(b, 512, "\xFD\xFF\xFF\xFF") && at(b, 517, "\0\0\0") &&
                        (b[516] == 0x0E || b[516] == 0x1C || b[516] == 0x43)));
}
// Office Open XML: a ZIP whose leading entries name the package's parts.
bool is_ooxml(Bytes b, std::string_view part_folder) {
  // Without the "PK\x03\x04" local header at 0, the file is not taken as an OOXML package.
  if (!at(b, 0, "PK\x03\x04")) return false;
  if (!at(b, 30, "[Content_Types].xml") && !at(b, 30, "_rels/.rels") && !at(b, 30, "docProps/") &&
      !at_any(b, 30, {part_folder})) {
    return false;
  }
  // The first entry may be a part shared by all three kinds, such as "[Content_Types].xml".
  // Requiring part_folder within the first 8192 bytes is what tells a DOCX from an XLSX or a PPTX.
  return contains(b, 8192, std::string("PK\x03\x04", 4)) && contains(b, 8192, part_folder);
}
bool is_docx(Bytes b) { return is_ooxml(b, "word/"); }
bool is_xlsx(Bytes b) { return is_ooxml(b, "xl/"); }
bool is_pptx(Bytes b) { return is_ooxml(b, "ppt/"); }
bool is_odt(Bytes b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.text"); }
bool is_ods(Bytes b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.spreadsheet"); }
bool is_odp(Bytes b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.presentation"); }

// --- archives and other containers -------------------------------------------------

bool is_zip(Bytes b) {
  // In kSignatures, is_zip comes after every ZIP-based format: EPUB, OpenRaster, OOXML and
  // OpenDocument. Those files therefore keep their own types instead of application/zip.
  return b.size() > 3 && at(b, 0, "PK") &&
         ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8));
}
bool is_tar(Bytes b) { return b.size() > 261 && at(b, 257, "ustar"); }
bool is_par2(Bytes b) { return at(b, 0, "PAR2\0PKT"); }
bool is_rar(Bytes b) { return at(b, 0, "Rar!\x1A\x07\0") || at(b, 0, "Rar!\x1A\x07\x01\0"); }
bool is_gzip(Bytes b) { return at(b, 0, "\x1F\x8B\x08"); }
bool is_bz2(Bytes b) { return at(b, 0, "BZh"); }
bool is_bz3(Bytes b) { return at(b, 0, "BZ3v1"); }
bool is_7z(Bytes b) { return at(b, 0, "7z\xBC\xAF\x27\x1C"); }
bool is_xz(Bytes b) {
  return at(b, 0,
            "\xFD"
            "7zXZ\0");
}
bool is_pdf(Bytes b) { return at(b, 0, "%PDF"); }
bool is_swf(Bytes b) { return at_any(b, 0, {"CWS", "FWS", "ZWS"}); }
bool is_rtf(Bytes b) { return at(b, 0, "{\\rtf"); }
bool is_eot(Bytes b) {
  return b.size() >= 36 && at(b, 34, "LP") &&
         (at(b, 8, "\x01\0\0") || at(b, 8, "\x02\0\x01") || at(b, 8, "\x02\0\x02"));
}
bool is_ps(Bytes b) { return at(b, 0, "%!"); }
bool is_sqlite(Bytes b) { return at(b, 0, "SQLite format 3\0"); }
bool is_nes(Bytes b) { return at(b, 0, "NES\x1A"); }
bool is_crx(Bytes b) { return at(b, 0, "Cr24"); }
bool is_cab(Bytes b) { return at(b, 0, "MSCF") || at(b, 0, "ISc("); }
// Listed before is_ar, because every Debian package also begins with "!<arch>\n".
bool is_deb(Bytes b) { return at(b, 0, "!<arch>\ndebian-binary"); }
bool is_ar(Bytes b) { return at(b, 0, "!<arch>\n"); }
bool is_z(Bytes b) { return at_any(b, 0, {"\x1F\xA0", "\x1F\x9D"}); }
bool is_lz(Bytes b) { return at(b, 0, "LZIP"); }
bool is_rpm(Bytes b) { return b.size() > 96 && at(b, 0, "\xED\xAB\xEE\xDB"); }
bool is_dcm(Bytes b) { return at(b, 128, "DICM"); }
bool is_zstd(Bytes b) {
  if (at(b, 0, "\x28\xB5\x2F\xFD")) return true;
  // A skippable frame: magic 0x184D2A50 to 0x184D2A5F.
  return b.size() > 3 && (b[0] & 0xF0) == 0x50 && at(b, 1, "\x2A\x4D\x18");
}
bool is_lz4(Bytes b) { return at(b, 0, "\x04\x22\x4D\x18"); }
bool is_cpio(Bytes b) {
  return at_any(b, 0, {"\xC7\x71", "\x71\xC7", "070707", "070701", "070702"});
}

// --- text ------------------------------------------------------------------------------

bool is_html_space(std::uint8_t c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::uint8_t ascii_upper(std::uint8_t c) {
  // Only 'a' to 'z' are changed; bytes of 0x80 and above are left as they are.
  return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

// upper must already be in upper case, because only the data side is folded.
bool starts_with_nocase(Bytes b, std::string_view upper) {
  if (b.size() < upper.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    if (ascii_upper(b[i]) != static_cast<std::uint8_t>(upper[i])) return false;
  }
  return true;
}

bool is_html(Bytes b) {
  std::size_t i = 0;
  while (i < b.size() && is_html_space(b[i])) ++i;
  const Bytes rest = b.subspan(i);
  static constexpr std::array<std::string_view, 17> kOpenings = {"<!DOCTYPE HTML",
                                                                 "<HTML",
                                                                 "<HEAD",
                                                                 "<SCRIPT",
                                                                 "<IFRAME",
                                                                 "<H1",
                                                                 "<DIV",
                                                                 "<FONT",
                                                                 "<TABLE",
                                                                 "<A",
                                                                 "<STYLE",
                                                                 "<TITLE",
                                                                 "<B",
                                                                 "<BODY",
                                                                 "<BR",
                                                                 "<P",
                                                                 "<!--"};
  for (std::string_view o : kOpenings) {
    // rest.size() > o.size() makes sure the byte after the opening exists, and that byte must be a
    // space or '>'. Example: "<b>" matches "<B", while "<br/>" matches neither "<B" (next byte
    // 'R') nor "<BR" (next byte '/').
    if (rest.size() > o.size() && starts_with_nocase(rest, o) &&
        (rest[o.size()] == ' ' || rest[o.size()] == '>')) {
      return true;
    }
  }
  return false;
}

bool is_xml(Bytes b) {
  std::size_t i = 0;
  // Whitespace and byte-order marks may come in any order and any number before "<?xml", which is
  // matched without regard to case.
  for (;;) {
    if (i < b.size() && is_html_space(b[i])) {
      ++i;
    } else if (at(b.subspan(std::min(i, b.size())), 0, "\xEF\xBB\xBF")) {
      i += 3;
    } else if (at(b.subspan(std::min(i, b.size())), 0, "\xFF\xFE") ||
               at(b.subspan(std::min(i, b.size())), 0, "\xFE\xFF")) {
      i += 2;
    } else {
      break;
    }
  }
  return starts_with_nocase(b.subspan(std::min(i, b.size())), "<?XML");
}

// At least three bytes are needed, so a body of just "#!" is not taken as a script.
bool is_shell(Bytes b) { return b.size() >= 3 && at(b, 0, "#!"); }

// A plain function pointer next to a string_view, so the whole table can be constexpr.
struct Signature {
  std::string_view mime;
  bool (*matches)(Bytes);
};

// Tested in this order; the first match wins.
constexpr std::array<Signature, 96> kSignatures = {{
    // executables and code
    {"application/wasm", is_wasm},
    {"application/x-executable", is_elf},
    {"application/vnd.microsoft.portable-executable", is_exe},
    {"application/vnd.microsoft.portable-executable", is_dll},
    {"application/java", is_java},
    {"application/x-llvm", is_llvm},
    {"application/x-mach-binary", is_mach},
    {"application/vnd.android.dex", is_dex},
    {"application/vnd.android.dey", is_dey},
    {"application/x-x509-ca-cert", is_der},
    {"application/x-executable", is_coff},
    {"application/x-x509-ca-cert", is_pem},
    // books
    {"application/epub+zip", is_epub},
    {"application/x-mobipocket-ebook", is_mobi},
    // images
    {"image/jpeg", is_jpeg},
    {"image/jp2", is_jp2},
    {"image/png", is_png},
    {"image/gif", is_gif},
    {"image/webp", is_webp},
    {"image/x-canon-cr2", is_cr2},
    {"image/tiff", is_tiff},
    {"image/bmp", is_bmp},
    {"image/vnd.ms-photo", is_jxr},
    {"image/vnd.adobe.photoshop", is_psd},
    {"image/vnd.microsoft.icon", is_ico},
    {"image/heif", is_heif},
    {"image/avif", is_avif},
    {"image/jxl", is_jxl},
    {"image/openraster", is_ora},
    {"image/vnd.djvu", is_djvu},
    // video
    {"video/mp4", is_mp4},
    {"video/x-m4v", is_m4v},
    {"video/x-matroska", is_mkv},
    {"video/webm", is_webm},
    {"video/quicktime", is_mov},
    {"video/x-msvideo", is_avi},
    {"video/x-ms-wmv", is_wmv},
    {"video/mpeg", is_mpeg},
    {"video/x-flv", is_flv},
    // audio
    {"audio/midi", is_midi},
    {"audio/mpeg", is_mp3},
    {"audio/m4a", is_m4a},
    {"audio/opus", is_opus},
    {"audio/ogg", is_ogg},
    {"audio/x-flac", is_flac},
    {"audio/x-wav", is_wav},
    {"audio/amr", is_amr},
    {"audio/aac", is_aac},
    {"audio/x-aiff", is_aiff},
    {"audio/x-dsf", is_dsf},
    {"audio/x-ape", is_ape},
    // fonts
    {"application/font-woff", is_woff},
    {"application/font-woff", is_woff2},
    {"application/font-sfnt", is_ttf},
    {"application/font-sfnt", is_otf},
    // office documents
    {"application/msword", is_doc},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", is_docx},
    {"application/vnd.ms-excel", is_xls},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", is_xlsx},
    {"application/vnd.ms-powerpoint", is_ppt},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", is_pptx},
    {"application/vnd.oasis.opendocument.text", is_odt},
    {"application/vnd.oasis.opendocument.spreadsheet", is_ods},
    {"application/vnd.oasis.opendocument.presentation", is_odp},
    // archives and other containers
    {"application/epub+zip", is_epub},
    {"application/zip", is_zip},
    {"application/x-tar", is_tar},
    {"application/x-par2", is_par2},
    {"application/vnd.rar", is_rar},
    {"application/gzip", is_gzip},
    {"application/x-bzip2", is_bz2},
    {"application/vnd.bzip3", is_bz3},
    {"application/x-7z-compressed", is_7z},
    {"application/x-xz", is_xz},
    {"application/pdf", is_pdf},
    {"application/x-shockwave-flash", is_swf},
    {"application/rtf", is_rtf},
    {"application/octet-stream", is_eot},
    {"application/postscript", is_ps},
    {"application/vnd.sqlite3", is_sqlite},
    {"application/x-nintendo-nes-rom", is_nes},
    {"application/x-google-chrome-extension", is_crx},
    {"application/vnd.ms-cab-compressed", is_cab},
    {"application/vnd.debian.binary-package", is_deb},
    {"application/x-unix-archive", is_ar},
    {"application/x-compress", is_z},
    {"application/x-lzip", is_lz},
    {"application/x-rpm", is_rpm},
    {"application/dicom", is_dcm},
    {"application/zstd", is_zstd},
    {"application/x-lz4", is_lz4},
    {"application/x-ole-storage", is_ole},
    {"application/x-cpio", is_cpio},
    // text
    {"text/html", is_html},
    {"text/xml", is_xml},
    {"text/x-shellscript", is_shell},
}};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// Returns an empty view when no signature matches. The views returned refer to string literals, so
// they stay valid after the call.
std::string_view sniff_mime_type(std::span<const std::uint8_t> bytes) {
  // The first match wins, so the order of kSignatures decides between formats that overlap, such
  // as CR2 and TIFF or Opus and Ogg.
  for (const Signature& s : kSignatures) {
    if (s.matches(bytes)) return s.mime;
  }
  return {};
}

std::string_view mime_type_for_extension(std::string_view requested_path) {
  const std::size_t dot = requested_path.rfind('.');
  // With no dot, the whole path is compared as the extension, so "css" alone gives text/css.
  // Otherwise everything after the last dot is used, so "a.v2/app" gives "v2/app" and falls
  // through to text/html.
  const std::string_view ext =
      dot == std::string_view::npos ? requested_path : requested_path.substr(dot + 1);
  struct Rule {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr std::array<Rule, 16> kRules = {{
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const Rule& r : kRules) {
    // The comparison is case-sensitive: "STYLE.CSS" finds no rule.
    if (r.ext == ext) return r.mime;
  }
  // Any extension not in the table falls back to text/html, including the empty one after a
  // trailing dot.
  return "text/html";
}

std::string choose_mime_type(std::span<const std::uint8_t> bytes, std::string_view requested_path) {
  // An SVG body that begins with "<?xml" would otherwise sniff as text/xml. ".svg" paths therefore
  // go straight to the table and get image/svg+xml. The suffix check is case-sensitive, so ".SVG"
  // paths are still sniffed.
  if (!ends_with(requested_path, ".svg")) {
    const std::string_view sniffed = sniff_mime_type(bytes);
    // Any signature match overrides the extension: a ".js" path whose body starts with "%PDF" is
    // served as application/pdf.
    if (!sniffed.empty()) return std::string(sniffed);
  }
  return std::string(mime_type_for_extension(requested_path));
}

}  // namespace vemo::context
